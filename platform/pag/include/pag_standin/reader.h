// Decodes a PAG file from memory. Every read is bounds-checked: a damaged, truncated,
// encrypted or compressed file gives no File and a one-line reason, and nothing is half-built.
#pragma once

#include <pag_standin/model.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pag_standin {

// Null when the bytes are refused; *reason (when given) then says why.
std::unique_ptr<File> readFile(const uint8_t* data, size_t size, std::string* reason = nullptr);

}  // namespace pag_standin
