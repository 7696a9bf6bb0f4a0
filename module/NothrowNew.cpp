// The module's nothrow new. The C++ library's own calls the throwing new and
// catches what it throws; when memory is exhausted that exception cannot be
// allocated, and the library's fallback takes a lock whose state needs memory
// too, throws again and recurses until the stack overflows. Here a failed
// allocation just gives null, with the C runtime's malloc that the library's
// operator delete pairs with.
#include <cstdlib>
#include <new>

void *operator new(std::size_t cb, const std::nothrow_t &) noexcept
{
    return std::malloc(cb ? cb : 1);
}

void *operator new[](std::size_t cb, const std::nothrow_t &) noexcept
{
    return std::malloc(cb ? cb : 1);
}
