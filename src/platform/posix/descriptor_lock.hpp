#pragma once
// Where a descriptor cannot be made closing on exec in the step that makes
// it, a child started between the two steps would inherit it. Making such a
// descriptor and starting a child each hold this lock.

#include <mutex>

namespace velto {

std::mutex& descriptor_lock() noexcept;

}  // namespace velto
