// Decodes a PAG file from memory. Every read is bounds-checked: a damaged, truncated,
// encrypted or compressed file gives no File and a one-line reason, and nothing is half-built.
#pragma once

#include <pag_standin/model.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pag_standin {

// Null when the bytes are refused; *reason (when given) then says why.
std::unique_ptr<File> readFile(const uint8_t* data, size_t size, std::string* reason = nullptr);

// How many bytes the layout of one mask (14, 84) or drop shadow (29, 65) payload takes; none
// for another code or a payload that does not decode. Layouts are checked against files with it.
std::optional<size_t> layerBlockLength(uint16_t code, const uint8_t* payload, size_t size);

}  // namespace pag_standin
