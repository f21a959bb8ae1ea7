/*
 * Builds the empty codeword blocks of a version and level from its block record: each block gets
 * its data cells numbered in order, then its error-correction cells at the end.
 */
#include "common/qr/qrblocks.h"

#include "common/qr/qrtables.h"

void QrBlockLayout(int version, int level, TPayload& payload) {
  payload.clear();
  if (!QrValidVersion(version) || !QrValidLevel(level)) return;
  const TQrBlockRecord& rec = QrBlockRecord(version, level);
  const int count1 = rec.groups[0], data1 = rec.groups[1];
  const int count2 = rec.groups[2], data2 = rec.groups[3];
  const int blocks = count1 + count2;
  const int ec = rec.ecCodewords / blocks;
  // Every block is sized for the second group's data count, so a first-group block keeps an empty
  // gap; with groups 2×15 and 2×16 and 104 EC codewords, ec is 26 and cells is 42.
  const int cells = ec + (count2 > 0 ? data2 : data1);

  payload.assign(blocks, TQRBlock(cells));
  uint8_t dataSeq = 0, ecSeq = 0;
  for (int b = 0; b < blocks; ++b) {
    TQRBlock& block = payload[b];
    const int data = b < count1 ? data1 : data2;
    for (int i = 0; i < data; ++i) block[i] = {kQrCellData, ++dataSeq, 0};
    for (int i = cells - ec; i < cells; ++i) block[i] = {kQrCellEc, ++ecSeq, 0};
  }
}
