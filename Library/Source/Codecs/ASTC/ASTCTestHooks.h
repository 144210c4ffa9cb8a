// A hook into the ASTC driver's lock that only tests use: what the library
// itself never calls stays out of the headers the library is built from. The
// definition sits beside the code it looks into (Codecs/ASTC/ASTCCodec.cpp).
#pragma once

#include <functional>

namespace keltexture
{

// Runs hold() with the lock of the idle contexts kept for reuse taken, for
// tests of what other threads, and a child forked meanwhile, meet while it is
// held. A fork waits for that lock, so that a child never finds the list
// half-changed.
void RunHoldingIdleASTCContexts(const std::function<void()>& hold);

} // namespace keltexture
