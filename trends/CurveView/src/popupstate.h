// The states of the graph-zone menu's copies when it opens, as a function of the picture's state
// and its options, and their application to the copies that exist.
#pragma once

#include "graphattr.h"

class QAction;

namespace curveview {

struct GraphZonePicture {
  bool hasGraphs = false;
  int state = 0;  // the picture's drawing state; 4 = drawn
  bool hasActiveGraph = false;
  bool graphBoxExists = false;
  int valueAxisCount = 0;
  bool anyLabel = false;  // a graph of the picture has a label
};

struct GraphZoneMenuState {
  bool fixedCursorChecked = false, freeCursorChecked = false;
  bool approximationEnabled = false, approximationChecked = false;
  bool prognosisEnabled = false, prognosisChecked = false;
  bool levelLinesEnabled = false, levelLinesChecked = false;
  bool viewPropEnabled = false, editRangesEnabled = false;
  bool deleteAllLabelsEnabled = false, deleteLabelEnabled = false;
  bool addLabelEnabled = false, showExtremumsEnabled = false;
  bool verticalLabelsChecked = false, horizontalLabelsChecked = false;
  bool showValueChecked = false, showArgumentChecked = false;
  bool operator==(const GraphZoneMenuState&) const = default;
};

GraphZoneMenuState GraphZoneStates(const GraphZonePicture& picture, const TpictParams& options);

// The fifteen copies kept by the form; a null one is not touched.
struct GraphZoneCopies {
  QAction* fixedCursor = nullptr;
  QAction* freeCursor = nullptr;
  QAction* approximationLine = nullptr;
  QAction* prognosisLine = nullptr;
  QAction* levelLines = nullptr;
  QAction* viewProp = nullptr;
  QAction* editRanges = nullptr;
  QAction* deleteAllLabels = nullptr;
  QAction* deleteLabel = nullptr;
  QAction* addLabel = nullptr;
  QAction* showExtremums = nullptr;
  QAction* verticalLabels = nullptr;
  QAction* horizontalLabels = nullptr;
  QAction* showValue = nullptr;
  QAction* showArgument = nullptr;
};
void ApplyGraphZoneStates(const GraphZoneCopies& copies, const GraphZoneMenuState& state);

}  // namespace curveview
