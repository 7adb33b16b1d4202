// A test's edit of a result record.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "prp/result_record.h"

// The last record of lines, changed by edit, as a line.
template <typename Edit>
std::string Edited(const std::string& lines, Edit edit) {
  const size_t start = lines.rfind('\n', lines.size() - 2);
  ResultRecord r;
  EXPECT_EQ(ParseRecord(lines.substr(start == std::string::npos ? 0 : start + 1), &r),
            RecordParse::Parsed);
  edit(r);
  return FormatRecord(r);
}
