// On both targets a va_list is a pointer to the values, each in as many pointer-sized slots as it needs.
#include <cstdarg>

#include "auf/log/args/reader.hpp"
#include "qel/format.hpp"

namespace auf {

int LogArgs::_withVaList(IVaListFunctor& functor) const {
    constexpr std::size_t kSlot = sizeof(void*);
    alignas(double) char slots[kMaxLogArgs * sizeof(double)] = {};
    char* next = slots;
    for (internal::LogArgsReader reader(*this); !reader.atEnd();) {
        const internal::LogArg argument = reader.next();
        const std::size_t size = internal::logValueSize(argument.type);
        std::memcpy(next, argument.value, size);
        next += (size + kSlot - 1) / kSlot * kSlot;
    }
    return functor.call(slots);
}

int LogCore::operator()(std::va_list arguments) const {
    return qel::vsnprintf_s(buffer, length, format, arguments);
}

}  // namespace auf
