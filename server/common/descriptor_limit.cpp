/*
 * Lifts the process's soft descriptor limit as far as the system allows, and turns the resulting
 * number into a connection count that leaves descriptors over for other uses.
 */
#include "server/common/descriptor_limit.h"

#include <algorithm>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace bw {

#ifdef _WIN32
std::size_t raise_descriptor_limit() { return 16384; }  // sockets are not bounded by a descriptor table
#else
// Linux refuses a descriptor limit above fs.nr_open (1,048,576 by default).
constexpr rlim_t UNLIMITED_TARGET = 1 << 20;

std::size_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    const rlim_t target = limit.rlim_max == RLIM_INFINITY ? UNLIMITED_TARGET : limit.rlim_max;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= target) return static_cast<std::size_t>(limit.rlim_cur);
    rlimit raised{target, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return static_cast<std::size_t>(target);
    return static_cast<std::size_t>(limit.rlim_cur);
}
#endif

std::size_t connections_within(std::size_t soft_limit, std::size_t wanted) {
    // Up to 256 descriptors the fixed reserve would take half or more, so the limit is halved
    // instead: 200 leaves room for 100, while 1024 leaves 896.
    const std::size_t room = soft_limit > 2 * DESCRIPTOR_RESERVE ? soft_limit - DESCRIPTOR_RESERVE : soft_limit / 2;
    return std::max<std::size_t>(1, std::min(room, wanted));
}

}  // namespace bw
