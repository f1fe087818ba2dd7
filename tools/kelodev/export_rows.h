#pragma once
// The rows `kelodev export` writes: one per published record, with its time,
// the frame that published it and every field of the record, as CSV (one
// column per number, named after the record's own fields: head.position.x,
// leftHand.buttons, …) or as JSON lines (the record in the shape `replay
// --json` and the viewer show it). Numbers in their shortest exact form.
#include <string>

#include "recording_decoder.h"

namespace kelodev {

enum class ExportFormat { Csv, Jsonl };

// The CSV heading, with its line end.
std::string csvHeading();

// One row of format for record, with its line end, appended to out.
void appendRow(ExportFormat format, const DecodedRecord& record, std::string& out);

}  // namespace kelodev
