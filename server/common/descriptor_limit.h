#pragma once
// The process's limit on open descriptors, and what it leaves for sockets.
#include <cstddef>

namespace bw {

/// Descriptors kept back for the database (each connection and its WAL),
/// the log, the listeners, the workers and outbound calls.
inline constexpr std::size_t DESCRIPTOR_RESERVE = 128;

/// Raises the soft limit on open descriptors to the hard limit; returns the
/// soft limit in force afterwards.
std::size_t raise_descriptor_limit();

/// How many WebSocket connections `soft_limit` descriptors carry beside the
/// reserve, at most `wanted` (and at least one).
std::size_t connections_within(std::size_t soft_limit, std::size_t wanted);

}  // namespace bw
