#include "server/store/room_writer.h"

namespace bw::store {

room_writer::write::write(room_writer& owner)
    : owner_(owner),
      conn_(owner.db_.get_db()),
      lock_(owner.mutex_),
      tx_(conn_, SQLite::TransactionBehavior::IMMEDIATE) {}

void room_writer::write::commit(hand_off then) {
    tx_.commit();
    const std::uint64_t turn = owner_.take_turn();
    lock_.unlock();
    owner_.hand_on(turn, std::move(then));
}

void room_writer::hand_on(std::uint64_t turn, hand_off then) {
    std::lock_guard lock(order_mutex_);
    waiting_.emplace(turn, std::move(then));
    // Whoever fills the gap runs the turns waiting behind it, so hand-offs
    // never overtake each other and none waits for a later commit.
    while (!waiting_.empty() && waiting_.begin()->first == turn_to_run_) {
        auto next = std::move(waiting_.begin()->second);
        waiting_.erase(waiting_.begin());
        ++turn_to_run_;
        if (next) next();
    }
}

}  // namespace bw::store
