// The samples of one black-box file, their conversion to the base configuration's scale and
// the reduction of a file's samples to a curve over rising speed.
#pragma once

#include <vector>

#include "TrendSets/TrendSets.h"
#include "brem2tndfile/brem2tndfile.h"

namespace bbox {

struct BBoxTagData {
  std::vector<tData3> second;  // tag 2
  std::vector<tData3> first;   // tag 1, the speed key of the reduction
  std::vector<tData3> third;   // tag 3; empty in a two-tag request
  std::vector<tData3> fourth;  // tag 4; empty in a two-tag request
  double startTime = 0;        // automation date of the record start
  LONG startTimeInvalid = 0;
};

// The description of tag among tags, searched from the last one backwards; null when missing.
const TTndFileTagMInfo* FindTagDescription(const std::vector<TTndFileTagMInfo>& tags, USHORT tag);

// Converts samples described by file to the scale of base. Unchanged when both ranges are
// equal; 0xEF010001 when the file's engineering range exceeds the base's or either range is no
// number. An empty raw or engineering range maps to its minimum; results are clamped to
// 0...65535 before truncation.
HRESULT RescaleSamples(std::vector<tData3>& samples, const TTndFileTagMInfo& file, const TTndFileTagMInfo& base);

// Reduces data by speed (first-tag samples the key): two-tag data keeps the samples from the
// last speed maximum on, runs of rising keys are averaged, and the result runs from low to high
// speed. Four-tag data (third and fourth both non-empty) keeps all samples.
void ReduceBySpeed(BBoxTagData& data);

}  // namespace bbox
