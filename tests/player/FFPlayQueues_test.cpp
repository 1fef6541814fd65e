// Packet and frame queues: serials, the flush mark, blocking and abort.

#include <future>

#include "PlayerTestSupport.h"
#include "media/AVCodecStubs.h"
#include "media/AVUtilStubs.h"

namespace rvn::test {
namespace {

// The variable exists for its initializer, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the object and calls its set-up ahead of the first test, so
// nothing here deletes it.
const auto* const Libraries = ::testing::AddGlobalTestEnvironment(new MediaLibraries(PlayerLibraries));

// Makes a packet with a reference-counted buffer of the given size, its bytes left unset. The
// position is assigned last because av_new_packet resets the packet's fields; the tests use it as
// a tag to tell packets apart.
AVPacketPtr DataPacket(int size, int64_t pos = -1) {
    AVPacketPtr pkt(av_packet_alloc());
    EXPECT_EQ(av_new_packet(pkt.get(), size), 0);
    pkt->pos = pos;
    return pkt;
}

// The queue is initialised but not started, so a test that wants its puts accepted starts it
// first. TearDown destroys the queue also when an ASSERT has ended the test early.
class PacketQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { packet_queue_init(&q); }
    void TearDown() override { packet_queue_destroy(&q); }
    TCustomPlayer player;
    PacketQueue q;
};

// A refused put still consumes the packet: its buffer is released and its size is back to 0, so a
// caller has no payload to free after -1. Nothing is counted in the queue either.
TEST_F(PacketQueueTest, NewQueueRefusesPutsAndFreesThePacket) {
    AVPacketPtr pkt = DataPacket(100);
    EXPECT_EQ(packet_queue_put(&player, &q, pkt.get()), -1);
    EXPECT_EQ(pkt->buf, nullptr);
    EXPECT_EQ(pkt->size, 0);
    EXPECT_EQ(q.nb_packets, 0);
    EXPECT_EQ(q.size, 0);
}

// A get returns 1 for an entry, 0 for an empty queue when not blocking, and -1 after an abort. The
// flush mark is reported through the last argument, apart from the return value.
TEST_F(PacketQueueTest, StartPutsTheFlushMarkAtSerialOne) {
    packet_queue_start(&player, &q);
    EXPECT_EQ(q.serial, 1);
    AVPacketPtr out(av_packet_alloc());
    int serial = 0;
    bool flush = false;
    ASSERT_EQ(packet_queue_get(&q, out.get(), 0, &serial, &flush), 1);
    EXPECT_TRUE(flush);
    EXPECT_EQ(serial, 1);
}

TEST_F(PacketQueueTest, PacketsKeepTheirSerialAndTheQueueCountsTheirBytes) {
    packet_queue_start(&player, &q);
    AVPacketPtr first = DataPacket(100, 7);
    ASSERT_EQ(packet_queue_put(&player, &q, first.get()), 0);
    EXPECT_EQ(first->buf, nullptr) << "the queue takes the packet over";
    ASSERT_EQ(packet_queue_put(&player, &q, player.FlushPacket()), 0);
    AVPacketPtr second = DataPacket(50, 8);
    ASSERT_EQ(packet_queue_put(&player, &q, second.get()), 0);
    EXPECT_EQ(q.serial, 2);
    EXPECT_EQ(q.nb_packets, 4);
    // The size counts the list nodes as well as the payload: 100 + 50 bytes, and a node for each
    // of the four entries, the two flush marks included.
    EXPECT_EQ(q.size, 150 + 4 * static_cast<int>(sizeof(PacketListNode)));

    struct Expected {
        bool flush;
        int serial;
        int64_t pos;
    };
    AVPacketPtr out(av_packet_alloc());
    // The start's mark has serial 1, and so has the packet at 7; the second mark raises the serial
    // to 2 before it is queued, so it and the packet at 8 carry 2. The position given for a mark
    // is a filler and is not compared.
    for (Expected e : {Expected{true, 1, -1}, {false, 1, 7}, {true, 2, -1}, {false, 2, 8}}) {
        int serial = 0;
        bool flush = false;
        ASSERT_EQ(packet_queue_get(&q, out.get(), 0, &serial, &flush), 1);
        EXPECT_EQ(flush, e.flush);
        EXPECT_EQ(serial, e.serial);
        if (!e.flush) {
            EXPECT_EQ(out->pos, e.pos);
        }
    }
    EXPECT_EQ(q.size, 0);
    // The queue is empty by now, and a get that may not block says so with 0. Null is accepted for
    // the serial and the flush result.
    EXPECT_EQ(packet_queue_get(&q, out.get(), 0, nullptr, nullptr), 0);
}

// The flush drops the start's mark along with the three packets, hence a count of 0. It leaves the
// serial at 1, so a packet put afterwards counts as the same run; only putting the flush packet
// begins a new one.
TEST_F(PacketQueueTest, FlushEmptiesTheQueueAndKeepsTheSerial) {
    packet_queue_flush(&q); // empty: harmless
    packet_queue_start(&player, &q);
    for (int i = 0; i < 3; i++) {
        AVPacketPtr pkt = DataPacket(10);
        packet_queue_put(&player, &q, pkt.get());
    }
    packet_queue_flush(&q);
    EXPECT_EQ(q.nb_packets, 0);
    EXPECT_EQ(q.size, 0);
    EXPECT_EQ(q.serial, 1);
    AVPacketPtr pkt = DataPacket(10);
    ASSERT_EQ(packet_queue_put(&player, &q, pkt.get()), 0) << "the list is usable after a flush";
    EXPECT_EQ(q.nb_packets, 1);
}

TEST_F(PacketQueueTest, NullPacketCarriesItsStreamAndNoData) {
    packet_queue_start(&player, &q);
    ASSERT_EQ(packet_queue_put_nullpacket(&player, &q, 3), 0);
    AVPacketPtr out(av_packet_alloc());
    packet_queue_get(&q, out.get(), 0, nullptr, nullptr); // the flush mark
    // Preset to the wrong answer, so that the check fails unless the get itself writes false.
    bool flush = true;
    ASSERT_EQ(packet_queue_get(&q, out.get(), 0, nullptr, &flush), 1);
    EXPECT_FALSE(flush);
    EXPECT_EQ(out->stream_index, 3);
    // Null data with size 0 is what libavcodec takes as the request to drain a decoder.
    EXPECT_EQ(out->data, nullptr);
    EXPECT_EQ(out->size, 0);
}

TEST_F(PacketQueueTest, BlockingGetWaitsForAPutAndEndsAfterAnAbort) {
    packet_queue_start(&player, &q);
    AVPacketPtr out(av_packet_alloc());
    // Takes the start's flush mark out, or the blocking get below would return with it at once
    // instead of waiting.
    packet_queue_get(&q, out.get(), 0, nullptr, nullptr);
    // Writes into the shared packet from another thread, so the test must not touch that packet
    // while a call is pending.
    const auto got = [&] { return packet_queue_get(&q, out.get(), 1, nullptr, nullptr); };
    const auto abort = [&] { packet_queue_abort(&q); };
    auto waiting = StartBlocked(got);
    AVPacketPtr pkt = DataPacket(10);
    packet_queue_put(&player, &q, pkt.get());
    EXPECT_TRUE(EndedInTime(waiting, abort)) << "a put wakes the reader";
    EXPECT_EQ(waiting.get(), 1);
    waiting = StartBlocked(got);
    abort();
    EXPECT_TRUE(EndedInTime(waiting, abort)) << "an abort wakes the reader";
    EXPECT_EQ(waiting.get(), -1);
    // The abort lasts: a later blocking get returns -1 at once and does not wait for a packet.
    EXPECT_EQ(got(), -1);
}

// The frame queue is left to each test to initialise, since the tests differ in slots and in
// keeping the last frame. Its packet queue is started beforehand, which puts the serial at 1.
class FrameQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        packet_queue_init(&pktq);
        packet_queue_start(&player, &pktq);
    }
    // The frame queue refers to the packet queue, so it goes first.
    void TearDown() override {
        frame_queue_destroy(&f);
        packet_queue_destroy(&pktq);
    }
    // Writes one frame in the order a decoder must follow: get a slot, fill it, then publish it.
    // On a full queue the first step waits, so a test pushing from its only thread must not exceed
    // the slots.
    void Push(int64_t pos) {
        QueuedFrame* vp = frame_queue_peek_writable(&f);
        ASSERT_NE(vp, nullptr);
        vp->pos = pos;
        vp->serial = pktq.serial;
        frame_queue_push(&f);
    }
    TCustomPlayer player;
    PacketQueue pktq;
    FrameQueue f;
};

TEST_F(FrameQueueTest, AskingForMoreThanSixteenSlotsGivesSixteen) {
    ASSERT_EQ(frame_queue_init(&f, &pktq, 40, 0), 0);
    EXPECT_EQ(f.max_size, FRAME_QUEUE_SIZE);
    // Fills exactly the slots there are; one push more would block the test for good.
    for (int i = 0; i < FRAME_QUEUE_SIZE; i++)
        Push(i);
    EXPECT_EQ(frame_queue_nb_remaining(&f), FRAME_QUEUE_SIZE);
}

// The remaining count is the size less rindex_shown. Two pushes give 2 - 0 = 2. The first next
// only sets rindex_shown, giving 2 - 1 = 1; the second releases frame 10, giving 1 - 1 = 0.
TEST_F(FrameQueueTest, KeepLastKeepsTheShownFrameUntilTheNextIsShown) {
    ASSERT_EQ(frame_queue_init(&f, &pktq, 3, 1), 0);
    Push(10);
    Push(20);
    EXPECT_EQ(frame_queue_nb_remaining(&f), 2);
    EXPECT_EQ(frame_queue_last_pos(&f), -1) << "nothing shown yet";
    frame_queue_next(&f); // the first is shown and kept
    EXPECT_EQ(f.rindex_shown, 1);
    EXPECT_EQ(frame_queue_nb_remaining(&f), 1);
    EXPECT_EQ(frame_queue_peek_last(&f)->pos, 10);
    EXPECT_EQ(frame_queue_peek(&f)->pos, 20);
    EXPECT_EQ(frame_queue_last_pos(&f), 10);
    frame_queue_next(&f); // the second is shown: the first is released
    EXPECT_EQ(f.size, 1);
    EXPECT_EQ(frame_queue_nb_remaining(&f), 0);
    EXPECT_EQ(frame_queue_peek_last(&f)->pos, 20);
    // Stepping back clears the shown mark without moving the read index, so the count is 1 - 0 = 1
    // again.
    EXPECT_EQ(frame_queue_prev(&f), 1) << "the kept frame can be shown again";
    EXPECT_EQ(frame_queue_nb_remaining(&f), 1);
}

// Another thread (the host's asking for the current picture) gets the last
// slot only while it holds a pushed frame: in an empty queue it is the one the
// writer fills next.
TEST_F(FrameQueueTest, TheLastSlotIsHandedOutOnlyOnceAFrameIsPushedInto) {
    ASSERT_EQ(frame_queue_init(&f, &pktq, 3, 1), 0);
    EXPECT_EQ(frame_queue_peek_last_pushed(&f), nullptr) << "nothing pushed";
    // Shows why the plain peek will not do for another thread: with nothing pushed it returns the
    // very slot the writer is about to fill.
    EXPECT_EQ(frame_queue_peek_writable(&f), frame_queue_peek_last(&f)) << "the writer's slot";
    Push(10);
    ASSERT_NE(frame_queue_peek_last_pushed(&f), nullptr);
    EXPECT_EQ(frame_queue_peek_last_pushed(&f)->pos, 10);
    frame_queue_next(&f); // shown and kept
    Push(20);
    frame_queue_next(&f); // the second is shown: the first is released
    ASSERT_NE(frame_queue_peek_last_pushed(&f), nullptr);
    EXPECT_EQ(frame_queue_peek_last_pushed(&f)->pos, 20) << "the shown frame, kept";
    // Frames 10 and 20 went into the first two slots, so the writer gets the third and cannot
    // overwrite the picture still shown.
    EXPECT_NE(frame_queue_peek_writable(&f), frame_queue_peek_last_pushed(&f));
}

TEST_F(FrameQueueTest, LastPositionIsUnknownForAFrameOfAnOldSerial) {
    ASSERT_EQ(frame_queue_init(&f, &pktq, 3, 1), 0);
    Push(10);
    frame_queue_next(&f);
    // Raises the packet queue's serial to 2 while the shown frame keeps 1. The mismatch makes its
    // position unknown, though the frame itself is still in the queue.
    packet_queue_put(&player, &pktq, player.FlushPacket());
    EXPECT_EQ(frame_queue_last_pos(&f), -1);
}

TEST_F(FrameQueueTest, ReaderOfADrainedQueueGetsNothingAtOnceUntilTheNextPut) {
    ASSERT_EQ(frame_queue_init(&f, &pktq, 9, 1), 0);
    const auto readable = [&] { return frame_queue_peek_readable(&f); };
    pktq.eof_drained = true;
    auto drained = std::async(std::launch::async, readable);
    // The second argument is the rescue for a call that does not return. It needs both steps, as
    // the abort flag alone does not wake a wait on the frame queue. In a good run it is not
    // called, so the queue still accepts the put below.
    EXPECT_TRUE(EndedInTime(drained, [&] {
        packet_queue_abort(&pktq);
        frame_queue_signal(&f);
    })) << "does not wait";
    EXPECT_EQ(drained.get(), nullptr);
    AVPacketPtr pkt = DataPacket(10);
    packet_queue_put(&player, &pktq, pkt.get());
    EXPECT_FALSE(pktq.eof_drained);
    // Must start after the put has cleared the drained flag; before that it would return null at
    // once.
    auto read = StartBlocked(readable); // waits again for a frame
    Push(5);
    ASSERT_TRUE(EndedInTime(read, [&] { frame_queue_signal(&f); }));
    EXPECT_EQ(read.get()->pos, 5);
}

TEST_F(FrameQueueTest, FullQueueWaitsForAReleasedSlot) {
    ASSERT_EQ(frame_queue_init(&f, &pktq, 2, 0), 0);
    Push(1);
    Push(2);
    // Remembered before the release, to check that the waiting writer gets this same slot: with
    // two slots the write index has wrapped round to the first.
    QueuedFrame* released = frame_queue_peek(&f);
    auto writable = StartBlocked([&] { return frame_queue_peek_writable(&f); });
    frame_queue_next(&f);
    EXPECT_TRUE(EndedInTime(writable, [&] { frame_queue_signal(&f); }));
    EXPECT_EQ(writable.get(), released);
}

// The ways the player aborts a frame queue's packet queue while the frame
// queue's waits block: each must wake them (they do not poll the flag).
struct AbortCase {
    const char* name;
    void (*abort)(TCustomPlayer& player, VideoState* is);
};
void PrintTo(const AbortCase& c, std::ostream* os) {
    *os << c.name;
}

const AbortCase kAborts[] = {
    {"TheReadThreadClosesTheStream",
     [](TCustomPlayer&, VideoState* is) { decoder_abort(&is->auddec, &is->sampq); }},
    {"TheDecoderEndsOnAnError",
     [](TCustomPlayer& player, VideoState* is) {
         // The decoder's function fails at once, so the abort comes from the decoder's own thread
         // as it ends, not from the test's.
         decoder_start(
             &player, &is->auddec, [](VideoState*) { return -1; }, is);
     }},
};

// A file state whose audio decoder has its queue and no codec.
class FrameQueueAbortTest : public ::testing::TestWithParam<AbortCase> {
  protected:
    void SetUp() override {
        is = MakeState(player);
        // No codec is opened, so the queue is attached by hand; both ways of aborting reach it
        // through the decoder.
        is->auddec.queue = &is->audioq;
    }
    void TearDown() override { stream_close(&player, is.get()); } // joins a decoder thread
    // Aborts the sample queue's packet queue as the case does; true when the
    // blocked call ended in time.
    template <class T> bool EndsAfterTheAbort(std::future<T>& blocked) {
        // The call is already blocked here, so the abort itself has to wake it. The signal is only
        // the rescue, and a missing wake shows as false.
        GetParam().abort(player, is.get());
        return EndedInTime(blocked, [this] { frame_queue_signal(&is->sampq); });
    }
    TCustomPlayer player;
    std::unique_ptr<VideoState> is;
};

TEST_P(FrameQueueAbortTest, ReaderOfAnEmptyQueueIsWokenByTheAbort) {
    FrameQueue* f = &is->sampq;
    auto readable = StartBlocked([f] { return frame_queue_peek_readable(f); });
    EXPECT_TRUE(EndsAfterTheAbort(readable));
    EXPECT_EQ(readable.get(), nullptr);
}

TEST_P(FrameQueueAbortTest, WriterOfAFullQueueIsWokenByTheAbort) {
    FrameQueue* f = &is->sampq;
    // The frames stay blank, as only the number of taken slots matters. Filling stops at max_size
    // because a further request would block this thread.
    for (int i = 0; i < f->max_size; i++) {
        ASSERT_NE(frame_queue_peek_writable(f), nullptr);
        frame_queue_push(f);
    }
    auto writable = StartBlocked([f] { return frame_queue_peek_writable(f); });
    EXPECT_TRUE(EndsAfterTheAbort(writable));
    EXPECT_EQ(writable.get(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Aborts, FrameQueueAbortTest, ::testing::ValuesIn(kAborts),
                         [](const auto& info) { return std::string(info.param.name); });

// The reads' interrupt ends every read of an aborted state. While the state is
// being opened the abort is the open's failure, with its reason; once the file
// plays it is the file's stop, and the player reports no error, also once the
// play thread's close has taken the state from the player.
struct InterruptCase {
    // Opened moves the start state on to Open, and current makes the state the player's current
    // one. Error is the text LastError must give after the abort, empty for none.
    const char* name;
    bool opened;
    bool current;
    const char* error;
};

inline void PrintTo(const InterruptCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadInterruptTest : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(ReadInterruptTest, AnAbortEndsTheReadsAndIsAnErrorOnlyDuringTheOpen) {
    TTestPlayer player;
    std::unique_ptr<VideoState> is = MakeState(player);
    // Stays set in all three cases, so the callback can still find the state in the Closing case,
    // where the player has no current one.
    player.SetOpeningState(is.get());
    if (GetParam().opened) is->start_state.Move(TStartState::Open);
    if (GetParam().current) player.SetCurrentState(is.get());
    // FFmpeg goes on with a blocking read while its interrupt callback returns 0 and gives it up
    // on any other value.
    EXPECT_EQ(decode_interrupt_cb(&player), 0);
    request_abort(is.get());
    EXPECT_EQ(decode_interrupt_cb(&player), 1);
    EXPECT_EQ(player.LastError(), GetParam().error);
    // Both references are taken from the player before the state is closed and freed, so that it
    // keeps no pointer to it.
    player.SetCurrentState(nullptr);
    player.ClearOpeningState(is.get());
    stream_close(&player, is.get());
}

// Playing and Closing differ only in whether the state is current, and neither gives an error:
// what decides is the start state.
INSTANTIATE_TEST_SUITE_P(
    States, ReadInterruptTest,
    ::testing::Values(InterruptCase{"Opening", false, false, "connecting/reading broken"},
                      InterruptCase{"Playing", true, true, ""}, InterruptCase{"Closing", true, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rvn::test
