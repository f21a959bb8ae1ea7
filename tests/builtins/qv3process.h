// Running the built qv3 as a child process, as a user does, for the console
// runner's tests.
#pragma once

#include <string>
#include <vector>

struct TProcessRun {
  int exitCode = -1;
  std::string out, err;
};

// Runs QV3_BIN_DIR/qv3 with the arguments in `folder` as its current folder,
// with standard input empty, in the C locale unless `extraEnv` names another
// (entries NAME=VALUE).
TProcessRun RunQv3(const std::vector<std::string>& args, const std::string& folder,
                   const std::vector<std::string>& extraEnv = {});

// Standard streams other than the default ones.
struct TQv3Streams {
  // Standard input is a pipe that delivers these bytes and then ends.
  bool inputFromPipe = false;
  std::string input;
  // Standard output goes to this file (out stays empty).
  std::string outputPath;
  // Standard output is this descriptor, a pipe the caller reads (out stays
  // empty); the run takes it over and closes it once qv3 has started.
  int outputFd = -1;
  // A run not ended by then is killed (exitCode -1).
  int timeoutSeconds = 60;
  // The child's address space is limited to this many MiB (RLIMIT_AS, set
  // in the child before qv3 starts); 0 leaves it as the test's.
  size_t memoryLimitMib = 0;
  // The child may hold at most this many descriptors (RLIMIT_NOFILE); 0
  // leaves it as the test's.
  int descriptorLimit = 0;
};
TProcessRun RunQv3(const std::vector<std::string>& args, const std::string& folder,
                   const TQv3Streams& streams);

// A fresh empty folder, removed with everything in it when the object goes.
class TScratchFolder {
 public:
  TScratchFolder();
  ~TScratchFolder();
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file in the folder; returns its full path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
