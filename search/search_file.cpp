// The search's own file (search/search_file.h).
#include "search/search_file.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/regular_file.h"
#include "prp/prp.h"

namespace {

// Far more than {"list": a path of PATH_MAX bytes, escaped}: a longer file is foreign.
constexpr size_t kMaxSearchFileBytes = 64 * 1024;

}  // namespace

std::string AbsoluteListPath(const std::string& listPath) {
  std::string list = listPath;
  // Given a null buffer, realpath allocates the result, which must be freed here. It fails when
  // the path does not resolve, for example when the list does not exist, and the path then stays
  // as given.
  if (char* full = realpath(listPath.c_str(), nullptr)) {
    list = full;
    std::free(full);
  }
  return list;
}

bool WriteSearchFile(const std::string& searchFolder, const std::string& listPath,
                     int* error) {
  const std::string list = AbsoluteListPath(listPath);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["list"] = list;
  // A file name may hold bytes that are not UTF-8, on which dump would throw by default; with
  // replace, such bytes become replacement characters instead.
  const std::string text =
      j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  const std::string name = searchFolder + "/" + kSearchFile;
  const StatePiece piece{text.data(), text.size()};
  const FileWrite written = ReplaceStateFile(name.c_str(), &piece, 1);
  *error = written.error;
  return written.written();
}

SearchFileRead ReadSearchFile(const std::string& searchFolder, std::string* listPath) {
  const std::string name = searchFolder + "/" + kSearchFile;
  const RegularFile opened = OpenRegularFile(name.c_str());
  if (opened.outcome == RegularOpen::Missing) return SearchFileRead::Missing;
  if (opened.outcome != RegularOpen::Opened) return SearchFileRead::Unusable;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(opened.fd, buffer, sizeof buffer);
    // A signal that interrupts the read is no error: the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    // End of file, a read error and an oversized file all leave here, so the descriptor is closed
    // in one place. Testing n <= 0 first keeps a negative n out of the cast. A file of exactly
    // 65536 bytes passes; one more byte makes it Unusable.
    if (n <= 0 || text.size() + static_cast<size_t>(n) > kMaxSearchFileBytes) {
      (void)close(opened.fd);
      if (n == 0) break;
      return SearchFileRead::Unusable;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a text that does not parse, an empty one included, gives a discarded
  // value.
  if (j.is_discarded() || !j.is_object()) return SearchFileRead::Unusable;
  const auto list = j.find("list");
  // The type is checked first because get would throw on a value that is not a string. Other keys
  // in the object are ignored.
  if (list == j.end() || !list->is_string()) return SearchFileRead::Unusable;
  *listPath = list->get<std::string>();
  return SearchFileRead::Read;
}
