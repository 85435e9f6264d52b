#pragma once
// How long this machine takes to wake a sleeping thread: the request path
// pays a few such wake-ups per page, so the figures of a run swing with it.
namespace bw::bench {

/// The mean round trip, in µs, of two threads passing one byte to and fro
/// through a pair of pipes, each sleeping in read() until the other writes.
double wakeup_round_trip_us(int rounds = 5000);

}  // namespace bw::bench
