// Data built into the program at build time (the built-in configuration
// document). Windows: a module resource of the executable, compiled with
// windres. POSIX: a generated source file holding the same bytes registers
// them under the same name and type while the program starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kelofs {

// The bytes of the resource, valid for the life of the program, or nothing
// when the program carries no resource of that name and type. Names and
// types compare without regard to letter case (A to Z), as Windows does.
std::optional<std::span<const uint8_t>> LoadBuiltinResource(const std::string& name,
                                                            const std::string& type);

// Used by generated sources only (POSIX): a namespace-scope object of this
// type registers the bytes before main runs. The bytes must outlive the
// program (static storage).
struct TBuiltinResourceRegistration {
  TBuiltinResourceRegistration(const char* name, const char* type, const uint8_t* data,
                               size_t size);
};

}  // namespace kelofs
