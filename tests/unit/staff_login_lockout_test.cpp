/*
 * Drives login_lockout and address_throttle with time points made up by the tests, so lockouts of
 * a minute run out without waiting. Each test starts from an empty table and hands in the time of
 * every attempt or failure itself. For the lockout, attempt both judges and counts, while
 * locked_for and size show what it left behind. The throttle splits this: fail records a failure
 * and locked_for asks whether the address is held.
 */
#include "server/api/login_lockout.h"

#include "server/api/address_throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace bw::api {
namespace {

using namespace std::chrono_literals;

const steady_point T0 = steady_point(9h);

// The failure that completes a lockout is itself still answered as refused, so n may be 5 from a
// clean count; a sixth would come back locked and stop the loop here.
void fail_times(login_lockout& table, const std::string& name, int n, steady_point at) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(table.attempt(name, false, at).outcome, login_verdict::refused) << name << " #" << i;
}

TEST(LoginLockout, FifthFailureLocksForSixtySecondsEvenForTheRightPin) {
    login_lockout table;
    fail_times(table, "ABC", 5, T0);
    const auto verdict = table.attempt("ABC", true, T0 + 1ms);
    EXPECT_EQ(verdict.outcome, login_verdict::locked);
    // The wait is rounded up to whole seconds: 59.999 s left gives 60, and the 0.5 s left below
    // gives 1, never 0 while the lock holds.
    EXPECT_EQ(verdict.retry_after, 60);
    EXPECT_EQ(table.attempt("ABC", true, T0 + 59s + 500ms).retry_after, 1);
    // The end is exclusive: exactly 60 s after the fifth failure the name is free again.
    EXPECT_EQ(table.attempt("ABC", true, T0 + 60s).outcome, login_verdict::accepted);
}

TEST(LoginLockout, LockedAttemptsAreNotCounted) {
    login_lockout table;
    fail_times(table, "ABC", 5, T0);
    // These must not extend the lockout either: counted from T0 + 10s it would last until T0 +
    // 70s, and the attempts at T0 + 61s would be answered locked.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(table.attempt("ABC", false, T0 + 10s).outcome, login_verdict::locked);
    // After the lockout the count starts from zero: four more failures do not lock.
    fail_times(table, "ABC", 4, T0 + 61s);
    EXPECT_EQ(table.attempt("ABC", false, T0 + 61s).outcome, login_verdict::refused);
    EXPECT_EQ(table.attempt("ABC", true, T0 + 61s).outcome, login_verdict::locked);
}

TEST(LoginLockout, SuccessForgetsEarlierFailures) {
    login_lockout table;
    fail_times(table, "ABC", 3, T0);
    EXPECT_EQ(table.attempt("ABC", true, T0).outcome, login_verdict::accepted);
    // Success removes the record altogether instead of setting its count to zero.
    EXPECT_EQ(table.size(), 0u);
    // Had the three earlier failures been kept, the second of these would be the fifth and lock
    // the name.
    fail_times(table, "ABC", 4, T0);
    EXPECT_EQ(table.locked_for("ABC", T0), 0);
}

TEST(LoginLockout, NamesAreCountedApart) {
    login_lockout table;
    fail_times(table, "ABC", 5, T0);
    // locked_for gives the unrounded seconds left, unlike retry_after.
    EXPECT_GT(table.locked_for("ABC", T0), 59.9);
    EXPECT_EQ(table.locked_for("XYZ", T0), 0);
    EXPECT_EQ(table.attempt("XYZ", true, T0).outcome, login_verdict::accepted);
}

TEST(LoginLockout, PrunesUnlockedNamesOldestFirstPastTheLimit) {
    login_lockout table;
    const auto limit = login_lockout::LOGIN_FAILS_LIMIT;
    fail_times(table, "OLD", 4, T0);         // oldest record, one failure short of a lockout
    fail_times(table, "LCK", 5, T0 + 1s);    // locked: survives pruning
    // With OLD and LCK this makes limit + 2 names, so two must go: OLD first, then one of these,
    // because LCK is older but locked.
    for (std::size_t i = 0; i < limit; ++i) table.attempt("N" + std::to_string(i), false, T0 + 2s);
    EXPECT_EQ(table.size(), limit);
    EXPECT_GT(table.locked_for("LCK", T0 + 2s), 0);
    // OLD was dropped, so its count restarted: four failures no longer lock it.
    fail_times(table, "OLD", 4, T0 + 3s);
    EXPECT_EQ(table.locked_for("OLD", T0 + 3s), 0);
    EXPECT_LE(table.size(), limit);
}

TEST(LoginLockout, ARecentlyFailedNameOutlivesOlderOnes) {
    login_lockout table;
    const auto limit = login_lockout::LOGIN_FAILS_LIMIT;
    fail_times(table, "TGT", 3, T0);
    // TGT and these limit - 1 names fill the table exactly, so nothing is pruned yet.
    for (std::size_t i = 0; i + 1 < limit; ++i) table.attempt("N" + std::to_string(i), false, T0 + 1s);
    fail_times(table, "TGT", 1, T0 + 2s);  // TGT is now the newest record, N0 the oldest
    table.attempt("NEW", false, T0 + 3s);  // passes the limit: N0 goes, TGT keeps its four failures
    EXPECT_EQ(table.size(), limit);
    EXPECT_EQ(table.attempt("TGT", false, T0 + 4s).outcome, login_verdict::refused);
    // Three failures, one and one more make five. A TGT dropped on the way would stand at one
    // failure and not be locked.
    EXPECT_GT(table.locked_for("TGT", T0 + 4s), 0);
}

TEST(LoginLockout, WhenEveryOlderNameIsLockedTheNewFailureIsStillCounted) {
    login_lockout table;
    const auto limit = login_lockout::LOGIN_FAILS_LIMIT;
    for (std::size_t i = 0; i < limit; ++i) fail_times(table, "L" + std::to_string(i), 5, T0);
    // No L record may be pruned, so the table has to go past its limit. If NEW were dropped
    // instead, its count would restart at each failure and never reach five.
    fail_times(table, "NEW", 4, T0 + 1s);
    EXPECT_EQ(table.attempt("NEW", false, T0 + 1s).outcome, login_verdict::refused);
    EXPECT_EQ(table.attempt("NEW", true, T0 + 1s).outcome, login_verdict::locked);
    // Once those lockouts end they are the first to go.
    table.attempt("LATER", false, T0 + 2min);
    EXPECT_LE(table.size(), limit);
}

TEST(LoginLockout, ClearEndsEveryLockoutAndCount) {
    login_lockout table;
    fail_times(table, "ABC", 5, T0);
    fail_times(table, "DEF", 4, T0);
    ASSERT_GT(table.locked_for("ABC", T0), 0);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.locked_for("ABC", T0), 0);
    // This would be DEF's fifth failure if clear had ended only the running lockouts.
    fail_times(table, "DEF", 1, T0);
    EXPECT_EQ(table.locked_for("DEF", T0), 0) << "earlier failures no longer count";
}

TEST(AddressThrottle, TwentyFailuresInAMinuteHoldTheAddressUntilTheMinuteEnds) {
    address_throttle table;
    const auto max = address_throttle::ADDRESS_MAX_FAILS;
    // With a maximum of 20 this records 19 failures, from T0 to T0 + 18s.
    for (int i = 0; i + 1 < max; ++i) table.fail("10.0.0.7", T0 + i * 1s);
    EXPECT_EQ(table.locked_for("10.0.0.7", T0 + 30s), 0) << "one failure short";
    table.fail("10.0.0.7", T0 + 30s);
    // The window is fixed by its first failure: 60 - 30 leaves 30 s, and the latest failure does
    // not push the end back.
    EXPECT_DOUBLE_EQ(table.locked_for("10.0.0.7", T0 + 30s), 30.0) << "held until the window that began at T0 ends";
    EXPECT_EQ(table.locked_for("10.0.0.8", T0 + 30s), 0) << "addresses are counted apart";
    EXPECT_EQ(table.locked_for("10.0.0.7", T0 + 60s), 0);
    table.fail("10.0.0.7", T0 + 61s);
    EXPECT_EQ(table.locked_for("10.0.0.7", T0 + 61s), 0) << "a new window starts from one failure";
}

TEST(AddressThrottle, ExpiredWindowsArePrunedPastTheLimit) {
    address_throttle table;
    // This window runs until T0 + 119s, so it is still live when the T0 windows are pruned at T0 +
    // 61s.
    for (int i = 0; i < address_throttle::ADDRESS_MAX_FAILS; ++i) table.fail("held", T0 + 59s);
    for (std::size_t i = 0; i < address_throttle::ADDRESS_LIMIT; ++i) table.fail("old-" + std::to_string(i), T0);
    table.fail("new", T0 + 61s);  // past the limit: the windows that began at T0 are over and go
    EXPECT_GT(table.locked_for("held", T0 + 61s), 0) << "a live window survives";
    EXPECT_EQ(table.size(), 2u) << "held and new";
}

}  // namespace
}  // namespace bw::api
