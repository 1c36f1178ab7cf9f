// A thread with a stack of its own size, over CreateThread.

#include "platform/thread.hpp"

#include <windows.h>

namespace velto {
namespace {

DWORD WINAPI run_work(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return 0;
}

}  // namespace

bool run_beside(std::size_t stack_bytes, const std::function<void()>& work, const std::function<void()>& meanwhile) {
    // The size is the stack's reservation: only what is used is committed.
    HANDLE thread = ::CreateThread(nullptr, stack_bytes, run_work, const_cast<std::function<void()>*>(&work),
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    meanwhile();
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    return true;
}

}  // namespace velto
