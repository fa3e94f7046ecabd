/*
 * Parses small key=value text files into a sorted map. read loads the whole file, trims each line,
 * skips blank and '#' lines, and refuses a line without a non-empty key before '=' or one that
 * repeats a key. out is replaced only when every line passes; text and number then look keys up.
 */
#include "manifest.h"

#include <image_io/read_file.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "logging.h"

namespace bef {
namespace {

// Strips spaces, tabs and carriage returns at both ends, so CRLF lines parse too; an all-blank
// view gives an empty string.
std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return std::string(s.substr(first, last - first + 1));
}

// Manifests are a few lines; anything larger is not one.
constexpr std::size_t kMaxLines = 256;

}  // namespace

bef_effect_result_t Manifest::read(const std::string& folder, const std::string& file,
                                   Manifest& out) {
  const std::string path = folder + "/" + file;
  // A FIFO or a device in a package is refused at once rather than waited on or read for ever.
  const std::optional<std::vector<std::uint8_t>> bytes = image_io::readRegularFile(path.c_str());
  if (!bytes) {
    logLine(BEF_LOG_LEVEL_ERROR, "cannot read " + path);
    return BEF_RESULT_BAD_PATH;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  Manifest manifest;
  // Lines end at '\n'; a last line without one counts too.
  for (std::size_t count = 0, start = 0; start < text.size(); ++count) {
    // With no '\n' left, find gives npos and min turns it into the text's end; start then passes
    // the size, which ends the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string content = trim(text.substr(start, end - start));
    start = end + 1;
    // count includes blank and comment lines, so a 257th line of any kind fails.
    if (count >= kMaxLines) {
      logLine(BEF_LOG_LEVEL_ERROR, path + ": too many lines");
      return BEF_RESULT_BAD_PACKAGE;
    }
    if (content.empty() || content.front() == '#') continue;
    const auto eq = content.find('=');
    // No '=' gives an empty key and a refusal; the value may be empty or hold more '=', e.g.
    // "a=b=c" maps a to "b=c".
    const std::string key = eq == std::string::npos ? std::string() : trim(content.substr(0, eq));
    if (key.empty() || !manifest.entries_.emplace(key, trim(content.substr(eq + 1))).second) {
      logLine(BEF_LOG_LEVEL_ERROR, path + ": bad line \"" + content + "\"");
      return BEF_RESULT_BAD_PACKAGE;
    }
  }
  out = std::move(manifest);
  return BEF_RESULT_SUC;
}

std::optional<std::string> Manifest::text(const std::string& key) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<float> Manifest::number(const std::string& key, float low, float high) const {
  const auto value = text(key);
  if (!value) return std::nullopt;
  float parsed = 0.0f;
  const char* end = value->data() + value->size();
  // ptr != end refuses trailing text such as "0.5x"; "inf" and "nan" parse but fail isfinite.
  const auto [ptr, ec] = std::from_chars(value->data(), end, parsed);
  if (ec != std::errc() || ptr != end || !std::isfinite(parsed) || parsed < low || parsed > high)
    return std::nullopt;
  return parsed;
}

}  // namespace bef
