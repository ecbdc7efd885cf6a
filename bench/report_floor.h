#pragma once
// The cairo floor of a report: its pages redrawn from the operations that the
// report drew (recordPdfOps), with cairo and the same two fonts alone: no store,
// no month views, no layout, no measuring. What drawing those pages must cost.
#include <string>
#include <vector>

#include "report/pdf.h"

namespace tallox::bench {

// Draws the operations onto a new A4 PDF document in memory and finishes it
// (font subsets and compression included); returns its bytes.
std::string drawFloor(const std::vector<pdfOp>& ops);

}  // namespace tallox::bench
