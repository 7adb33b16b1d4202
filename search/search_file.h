// The search's own file in its folder, "search.json": written when a search starts,
// naming its list, so that a summary finds the candidates' list lines, and telling a
// search folder from any other.
#pragma once

#include <string>

inline constexpr char kSearchFile[] = "search.json";

// The list's path made absolute where it can be, so that a summary run from elsewhere
// finds it; as given where it cannot.
std::string AbsoluteListPath(const std::string& listPath);

// {"list": AbsoluteListPath(listPath)}. Replaced whole; false (errno in *error) when it did not
// reach the disk.
bool WriteSearchFile(const std::string& searchFolder, const std::string& listPath,
                     int* error);

enum class SearchFileRead {
  Read,     // *listPath set
  Missing,  // no such file
  Unusable  // not a regular file, unreadable, or not the object WriteSearchFile writes
};
SearchFileRead ReadSearchFile(const std::string& searchFolder, std::string* listPath);
