// Test helpers: module matrices from other tools, pixel grids like a 600-dpi
// page image, and running the Debian tools that judge the reader and encoder.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/qr/qr.h"

namespace qrtest {

// A pixel grid of the matrix ("1"/"#" dark) at scale pixels per module (not
// necessarily whole) with a quiet zone of quiet modules on every side.
inline TStructure Render(const TStructure& m, double scale, int quiet = 4) {
  const int n = static_cast<int>(m.size());
  const int px = static_cast<int>((n + 2 * quiet) * scale);
  TStructure grid(px, TQRRow(px, ' '));
  for (int y = 0; y < px; ++y)
    for (int x = 0; x < px; ++x) {
      const int r = static_cast<int>(y / scale) - quiet, c = static_cast<int>(x / scale) - quiet;
      if (r >= 0 && r < n && c >= 0 && c < n && (m[r][c] == '1' || m[r][c] == '#'))
        grid[y][x] = '#';
    }
  return grid;
}

inline std::string Slurp(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

inline void Spill(const std::string& path, const std::string& data) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
}

// Runs a fixed command line (no data in it: data goes through files) and
// returns its standard output.
inline std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/qv3-qr-" + std::to_string(getpid()) + "-" +
         name;
}

// qrencode's ASCII output (no margin) as a module matrix: "##" dark, "  " light.
inline TStructure Qrencode(const std::string& data, const std::string& options) {
  const std::string in = TempPath("in.txt");
  Spill(in, data);
  const std::string ascii = Run("qrencode -t ASCII -m 0 " + options + " -r " + in);
  std::remove(in.c_str());
  TStructure m;
  size_t start = 0;
  while (start < ascii.size()) {
    size_t end = ascii.find('\n', start);
    if (end == std::string::npos) end = ascii.size();
    TQRRow row;
    for (size_t i = start; i + 1 < end + 1 && i < end; i += 2) row += ascii[i] == '#' ? '1' : '0';
    if (!row.empty()) m.push_back(row);
    start = end + 1;
  }
  return m;
}

// python3-qrcode's matrix (no border) for data at level "LMQH"[level], with
// its own split of the data into numeric, alphanumeric and byte segments.
inline TStructure PythonQrcode(const std::string& data, int level) {
  const std::string in = TempPath("py-in.bin");
  Spill(in, data);
  const std::string script =
      "import sys, qrcode\n"
      "from qrcode import constants as k\n"
      "levels = [k.ERROR_CORRECT_L, k.ERROR_CORRECT_M, k.ERROR_CORRECT_Q, k.ERROR_CORRECT_H]\n"
      "q = qrcode.QRCode(error_correction=levels[int(sys.argv[2])], border=0)\n"
      "q.add_data(open(sys.argv[1], 'rb').read(), optimize=4)\n"
      "q.make(fit=True)\n"
      "for row in q.get_matrix(): print(''.join('1' if v else '0' for v in row))\n";
  const std::string py = TempPath("judge.py");
  Spill(py, script);
  // The system's interpreter: python3-qrcode lives in its dist-packages.
  const std::string out = Run("/usr/bin/python3 " + py + " " + in + " " + std::to_string(level));
  std::remove(in.c_str());
  std::remove(py.c_str());
  TStructure m;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    m.push_back(out.substr(start, end - start));
  return m;
}

// A plain PBM (P4) of the pixel grid, for zbarimg.
inline std::string Pbm(const TStructure& grid) {
  const size_t h = grid.size(), w = h ? grid[0].size() : 0;
  std::string s = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
  for (const TQRRow& row : grid) {
    std::string bytes((w + 7) / 8, '\0');
    for (size_t x = 0; x < w; ++x)
      if (row[x] == '#') bytes[x / 8] = static_cast<char>(bytes[x / 8] | (0x80 >> (x % 8)));
    s += bytes;
  }
  return s;
}

struct TRead {
  int uncorrectable = 0, corrected = 0, version = 0;
  uint8_t mode = 0, level = 0;
  bool failed = false;
  std::string text;
};

}  // namespace qrtest
