// The QEMU port's kernel logic on the host: the choice of the next thread,
// wake-ups, time-outs across the tick's wrap, stack high-water marks and
// the message ring. The processor's part is a fake that counts switches.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel.h"
#include "msg_ring.h"
#include "platform/rtos.h"

namespace kernel {
namespace {
int s_switch_requests = 0;
}
uint32_t port_irq_save() { return 0; }
void port_irq_restore(uint32_t) {}
void port_request_switch() { ++s_switch_requests; }
}  // namespace kernel

namespace {

using kernel::Deadline;

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel::g_threads = nullptr;
    kernel::g_current = nullptr;
    kernel::s_switch_requests = 0;
  }

  RtosThread* add(uint8_t priority) {
    RtosThread* t = make(priority);
    kernel::add_thread(t);
    return t;
  }

  RtosThread* make(uint8_t priority) {
    auto* t = new RtosThread{};
    t->priority = priority;
    owned_.push_back(t);
    return t;
  }

  void TearDown() override {
    for (RtosThread* t : owned_) delete t;
  }

  // Runs t and lets it wait on object until the deadline.
  void block(RtosThread* t, const void* object, Deadline deadline) {
    kernel::g_current = t;
    kernel::prepare_block(object, deadline);
  }

  std::vector<RtosThread*> owned_;
};

TEST_F(KernelTest, MostUrgentReadyThreadRunsAndEqualsTakeTurns) {
  EXPECT_EQ(kernel::pick_next(), nullptr);
  RtosThread* idle = add(255);
  RtosThread* a = add(7);
  RtosThread* b = add(7);
  RtosThread* low = add(9);
  // Equals alternate, a switch at a time; the others never get a turn.
  std::vector<RtosThread*> order;
  for (int i = 0; i < 4; ++i) {
    RtosThread* next = kernel::pick_next();
    kernel::switch_to(next);
    order.push_back(next);
  }
  EXPECT_TRUE((order == std::vector<RtosThread*>{order[0], order[1], order[0], order[1]}));
  EXPECT_NE(order[0], order[1]);
  EXPECT_TRUE(order[0] == a || order[0] == b);
  // Waiting and finished threads are passed over.
  a->state = ThreadState::BLOCKED;
  b->state = ThreadState::FINISHED;
  EXPECT_EQ(kernel::pick_next(), low);
  low->state = ThreadState::BLOCKED;
  EXPECT_EQ(kernel::pick_next(), idle);
  // Removed threads are gone from the choice.
  kernel::remove_thread(idle);
  EXPECT_EQ(kernel::pick_next(), nullptr);
}

TEST_F(KernelTest, WakeOneTakesTheMostUrgentWaiterThenTheLongestWaiting) {
  int object = 0;
  int other = 0;
  RtosThread* first7 = add(7);
  RtosThread* second7 = add(7);
  RtosThread* urgent = add(3);
  RtosThread* elsewhere = add(1);
  RtosThread* running = add(5);
  block(first7, &object, {false, 0});
  block(second7, &object, {false, 0});
  block(urgent, &object, {false, 0});
  block(elsewhere, &other, {false, 0});
  kernel::g_current = running;

  kernel::s_switch_requests = 0;
  ASSERT_TRUE(kernel::wake_one(&object, RTOS_SUCCESS));
  EXPECT_EQ(urgent->state, ThreadState::READY);
  EXPECT_EQ(urgent->wait_result, RTOS_SUCCESS);
  EXPECT_EQ(kernel::s_switch_requests, 1);  // more urgent than the running thread

  ASSERT_TRUE(kernel::wake_one(&object, RTOS_ERROR));
  EXPECT_EQ(first7->state, ThreadState::READY);  // waited longer than second7
  EXPECT_EQ(second7->state, ThreadState::BLOCKED);
  EXPECT_EQ(first7->wait_result, RTOS_ERROR);
  EXPECT_EQ(kernel::s_switch_requests, 1);  // less urgent: no switch

  EXPECT_TRUE(kernel::has_waiters(&object));
  kernel::wake_all(&object, RTOS_SUCCESS);
  EXPECT_EQ(second7->state, ThreadState::READY);
  EXPECT_FALSE(kernel::wake_one(&object, RTOS_SUCCESS));
  EXPECT_FALSE(kernel::has_waiters(&object));
  EXPECT_TRUE(kernel::has_waiters(&other));
  EXPECT_EQ(elsewhere->state, ThreadState::BLOCKED);
}

TEST_F(KernelTest, TimedWaitsEndAtTheirDeadlineAcrossTheTickWrap) {
  int object = 0;
  struct Case {
    uint32_t now;
    uint32_t timeout_ms;
  };
  for (const Case c : {Case{1000, 5}, Case{0xFFFFFFF0u, 40}, Case{0xFFFFFFFFu, 0}}) {
    SetUp();
    RtosThread* timed = add(5);
    RtosThread* forever = add(5);
    const Deadline deadline = kernel::deadline_after(c.now, c.timeout_ms);
    ASSERT_TRUE(deadline.timed);
    block(timed, &object, deadline);
    block(forever, &object, kernel::deadline_after(c.now, RTOS_WAIT_FOREVER));
    EXPECT_FALSE(forever->timed);
    // A wait of n ms lasts at least n whole ticks after the current one.
    for (uint32_t t = c.now; t != c.now + c.timeout_ms + 1; ++t) {
      kernel::tick(t);
      ASSERT_EQ(timed->state, ThreadState::BLOCKED) << "now " << c.now << " tick " << t;
    }
    kernel::tick(c.now + c.timeout_ms + 1);
    EXPECT_EQ(timed->state, ThreadState::READY);
    EXPECT_EQ(timed->wait_result, RTOS_TIMEOUT);
    kernel::tick(c.now + 0x7FFFFFFFu);
    EXPECT_EQ(forever->state, ThreadState::BLOCKED);
  }
}

TEST_F(KernelTest, StackHighWaterMarkCountsThePaintLeftAtTheBottom) {
  uint8_t stack[64];
  for (uint32_t i = 0; i < sizeof stack; i += 4) std::memcpy(stack + i, &kernel::STACK_PAINT, 4);
  EXPECT_EQ(kernel::stack_untouched(stack, sizeof stack), 64u);
  stack[sizeof stack - 1] = 0;  // the top word used
  EXPECT_EQ(kernel::stack_untouched(stack, sizeof stack), 60u);
  stack[20] = 0xA4;  // a write deep down, inside the sixth word
  EXPECT_EQ(kernel::stack_untouched(stack, sizeof stack), 20u);
}

TEST(MsgRingTest, MessagesLeaveInOrderAcrossTheWrapAndFullOrEmptyRefuse) {
  uint32_t storage[3 * 2];
  MsgRing ring;
  msg_ring_init(ring, reinterpret_cast<uint8_t*>(storage), 8, 3);
  uint32_t out[2] = {};
  EXPECT_FALSE(msg_ring_pop(ring, out));
  uint32_t next_in = 0;
  uint32_t next_out = 0;
  // Fill, drain partly, refill: the slots wrap several times.
  for (int round = 0; round < 5; ++round) {
    while (true) {
      const uint32_t message[2] = {next_in, ~next_in};
      if (!msg_ring_push(ring, message)) break;
      ++next_in;
    }
    EXPECT_EQ(ring.used, 3u);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(msg_ring_pop(ring, out));
      EXPECT_EQ(out[0], next_out);
      EXPECT_EQ(out[1], ~next_out);
      ++next_out;
    }
  }
  while (msg_ring_pop(ring, out)) EXPECT_EQ(out[0], next_out++);
  EXPECT_EQ(next_out, next_in);
}

}  // namespace
