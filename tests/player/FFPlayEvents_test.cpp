// The owner-event ring: what a slow host gets to see of the player's reports.

#include <gtest/gtest.h>

#include <vector>

#include "player/FFPlayHost.h"

namespace rvn {
namespace {

// Fills an owner-event ring with short runs of position, state and quit events while nothing reads
// it, then empties it and compares what comes out. The rows of RingCases feed one parameterised
// test, which checks kind, state and PTS entry by entry through Drain. Two further tests work the
// ring directly, to pin how its Pending event follows pushes, pops and Clear. All of it runs on
// one thread: the slow host is simply one that pops after the last push.
TOwnerEvent Position(int64_t pts) {
    return {TOwnerEvent::PositionEvent, 0, pts};
}
TOwnerEvent State(int state) {
    return {TOwnerEvent::StateEvent, state, 0};
}

std::vector<TOwnerEvent> Drain(TOwnerEventRing& ring) {
    std::vector<TOwnerEvent> events;
    // Pop on an empty ring returns NoEvent instead of blocking, and that ends the loop. A case
    // must therefore not push a NoEvent itself, or the entries behind it would go uncounted.
    for (TOwnerEvent e = ring.Pop(); e.Kind != TOwnerEvent::NoEvent; e = ring.Pop())
        events.push_back(e);
    return events;
}

struct TRingCase {
    const char* name;
    std::vector<TOwnerEvent> pushed;
    std::vector<TOwnerEvent> delivered;
};
// Printed by its name, so that the test's name in CTest reads as words.
inline void PrintTo(const TRingCase& c, std::ostream* os) {
    *os << c.name;
}

class OwnerEventRingCases : public ::testing::TestWithParam<TRingCase> {};

TEST_P(OwnerEventRingCases, DeliversWhatASlowHostShouldSee) {
    TOwnerEventRing ring;
    for (const TOwnerEvent& e : GetParam().pushed)
        ring.Push(e);
    const std::vector<TOwnerEvent> got = Drain(ring);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the size of
    // got.
    ASSERT_EQ(got.size(), GetParam().delivered.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].Kind, GetParam().delivered[i].Kind) << i;
        EXPECT_EQ(got[i].State, GetParam().delivered[i].State) << i;
        EXPECT_EQ(got[i].PTS, GetParam().delivered[i].PTS) << i;
    }
}

// Even places hold positions and odd ones states, each carrying its index: Alternating(3, 100)
// gives Position(100), State(1), Position(102). No two positions are neighbours, so none is merged
// and only the count decides how full the ring gets.
std::vector<TOwnerEvent> Alternating(int count, int firstPts) {
    std::vector<TOwnerEvent> events;
    for (int i = 0; i < count; i++)
        events.push_back(i % 2 ? State(i) : Position(firstPts + i));
    return events;
}

std::vector<TOwnerEvent> Repeated(const TOwnerEvent& e, int count) {
    return std::vector<TOwnerEvent>(count, e);
}

// The rows with ten and eleven alternating events sit on both sides of the limit at which
// positions start to go. Fourteen equal states go past that limit and still all arrive.
std::vector<TRingCase> RingCases() {
    const TOwnerEvent quit{TOwnerEvent::QuitEvent, 0, 0};
    return {

        TRingCase{"TwoPositionsBecomeTheNewer", {Position(1), Position(2)}, {Position(2)}},
        TRingCase{"AStateBetweenPositionsKeepsAll",
                  {Position(1), State(2), Position(3)},
                  {Position(1), State(2), Position(3)}},
        // A host busy while the file ends and then pauses: every state comes, in order.
        TRingCase{"StatesAreNeverReplaced",
                  {State(0), Position(1), Position(2), State(5), State(1), State(4)},
                  {State(0), Position(2), State(5), State(1), State(4)}},
        TRingCase{"NineAlternatingFit", Alternating(9, 100), Alternating(9, 100)},
        TRingCase{"TenAlternatingFit", Alternating(10, 100), Alternating(10, 100)},
        // Eleven alternating events: the oldest position goes, ten remain.
        TRingCase{"TheOldestPositionIsDroppedWhenFull",
                  Alternating(11, 100),
                  {State(1), Position(102), State(3), Position(104), State(5), Position(106), State(7),
                   Position(108), State(9), Position(110)}},
        TRingCase{"StatesAreNeverDroppedWhenFull", Repeated(State(2), 14), Repeated(State(2), 14)},
        TRingCase{"AQuitAfterAStateIsKept", {State(4), quit}, {State(4), quit}}};
}

INSTANTIATE_TEST_SUITE_P(Ring, OwnerEventRingCases, ::testing::ValuesIn(RingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OwnerEventRing, ItsEventIsSetExactlyWhileEntriesArePending) {
    TOwnerEventRing ring;
    EXPECT_FALSE(ring.Pending().IsSet());
    ring.Push(Position(1));
    ring.Push(State(2));
    EXPECT_TRUE(ring.Pending().IsSet());
    EXPECT_EQ(ring.Pop().Kind, TOwnerEvent::PositionEvent);
    // One entry is left, so the first Pop must not reset the event; only the Pop that takes the
    // last one does.
    EXPECT_TRUE(ring.Pending().IsSet());
    EXPECT_EQ(ring.Pop().Kind, TOwnerEvent::StateEvent);
    EXPECT_FALSE(ring.Pending().IsSet());
    EXPECT_EQ(ring.Pop().Kind, TOwnerEvent::NoEvent);
}

TEST(OwnerEventRing, ClearDropsEverythingAndWakesTheReader) {
    TOwnerEventRing ring;
    for (const TOwnerEvent& e : Alternating(7, 0))
        ring.Push(e);
    ring.Clear();
    // Unlike after a Pop that empties the ring, the event is set here although nothing is pending.
    EXPECT_TRUE(ring.Pending().IsSet()); // the event thread wakes and finds nothing
    EXPECT_EQ(ring.Pop().Kind, TOwnerEvent::NoEvent);
    ring.Push(Position(5)); // still a working ring after the clear
    EXPECT_EQ(Drain(ring).size(), 1u);
}

} // namespace
} // namespace rvn
