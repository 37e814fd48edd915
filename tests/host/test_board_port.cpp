// Tests of the virtual board's firmware-side port (src/platform/host): the
// kernel on POSIX threads, the flash sections, GPIO levels and the MAC choice.
// They link the host port without the firmware core; the few core entry
// points the port calls are stubbed below.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dct.h"
#include "platform/host/board/board_registers.h"
#include "platform/host/board/firmware_host.h"
#include "platform/rtos.h"
#include "platform/wifi.h"
#include "platform/wifi_config.h"

// ---- core entry points the port calls --------------------------------------------
void application_start() {}
// Stubs with no effect that satisfy the port's calls into the core; the init stub reports 0.
int32_t QVPlatform_Init() { return 0; }
void QVConsole_Trace(const char*, ...) {}
void QVSerial_Init() {}

namespace {

// Creates the board register block on first call, installs it with board_registers_set and hands
// the same block to every later caller; the lambda runs once because it initialises a
// function-local static, and only the block pointer is kept, not the descriptor written to fd.
BoardRegisters& registers() {
  static BoardRegisters* block = [] {
    int fd = -1;
    BoardRegisters* created = board_registers_create(&fd);
    board_registers_set(created);
    return created;
  }();
  return *block;
}

// ---- kernel: waits and time-outs ------------------------------------------------------

TEST(KernelPort, TimedWaitsTimeOutAfterTheirTime) {
  RtosSemaphore* sem = nullptr;
  ASSERT_EQ(rtos_semaphore_init(&sem), RTOS_SUCCESS);
  // A fresh semaphore holds no count, so a get with a zero timeout returns at once with
  // RTOS_TIMEOUT.
  EXPECT_EQ(rtos_semaphore_get(sem, 0), RTOS_TIMEOUT);
  uint32_t start = rtos_time_ms();
  EXPECT_EQ(rtos_semaphore_get(sem, 60), RTOS_TIMEOUT);
  // Unsigned subtraction gives the right span even if the millisecond counter wraps between the
  // two reads.
  uint32_t waited = rtos_time_ms() - start;
  EXPECT_GE(waited, 60u);
  // The upper bound is loose so a slow host still passes; it only catches a wait that never times
  // out.
  EXPECT_LT(waited, 1000u);
  // Counting: two sets allow two gets.
  rtos_semaphore_set(sem);
  rtos_semaphore_set(sem);
  EXPECT_EQ(rtos_semaphore_get(sem, 0), RTOS_SUCCESS);
  // A count is still left from the second set, so even a wait without limit returns at once.
  EXPECT_EQ(rtos_semaphore_get(sem, RTOS_WAIT_FOREVER), RTOS_SUCCESS);
  // Both counts are used up, so the semaphore is back at zero.
  EXPECT_EQ(rtos_semaphore_get(sem, 0), RTOS_TIMEOUT);
  EXPECT_EQ(rtos_semaphore_deinit(sem), RTOS_SUCCESS);
}

TEST(KernelPort, QueueKeepsOrderAndBlocksWhenFullOrEmpty) {
  RtosQueue* queue = nullptr;
  EXPECT_NE(rtos_queue_init(&queue, "bad", 6, 3), RTOS_SUCCESS);  // size not a multiple of 4
  // Items are 8 bytes, a multiple of 4, and the queue holds at most 3.
  ASSERT_EQ(rtos_queue_init(&queue, "q", 8, 3), RTOS_SUCCESS);
  for (uint32_t i = 0; i < 3; ++i) {
    // Each item carries i and its complement, so a wrong order or halves taken from different
    // items would show.
    uint32_t message[2] = {i, ~i};
    EXPECT_EQ(rtos_queue_push(queue, message, 0), RTOS_SUCCESS);
  }
  uint32_t message[2] = {};
  // The three pushes filled the queue, so this push waits its 20 ms and then times out.
  EXPECT_EQ(rtos_queue_push(queue, message, 20), RTOS_TIMEOUT);
  // Pops must come back in push order, 0, 1, 2.
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(rtos_queue_pop(queue, message, 0), RTOS_SUCCESS);
    EXPECT_EQ(message[0], i);
    EXPECT_EQ(message[1], ~i);
  }
  EXPECT_EQ(rtos_queue_pop(queue, message, 20), RTOS_TIMEOUT);
  EXPECT_EQ(rtos_queue_deinit(queue), RTOS_SUCCESS);
}

// ---- kernel: threads ------------------------------------------------------------------

RtosSemaphore* s_go = nullptr;
RtosMutex* s_shared = nullptr;
// Bumped by the worker threads and polled by the test thread, so it must be atomic.
std::atomic<int> s_progress{0};
// Holds -1 until wait_for_go stores the result of its get.
std::atomic<int32_t> s_wait_result{-1};
// Written by rtos_thread_create in the test thread and read by delete_myself, which is why that
// thread waits on s_go first.
RtosThread* s_self_deleting = nullptr;

// Blocks on s_go with no time limit, records how the get ended, then parks in an endless delay so
// the thread stays alive until the test deletes it.
void wait_for_go(uint32_t) {
  s_wait_result = rtos_semaphore_get(s_go, RTOS_WAIT_FOREVER);
  s_progress++;
  rtos_delay_ms(RTOS_WAIT_FOREVER);
}

// Takes the mutex twice, so the recursive hold count is 2, then parks for good while holding it.
void hold_mutex_and_sleep(uint32_t) {
  rtos_mutex_lock(s_shared);
  rtos_mutex_lock(s_shared);
  s_progress++;
  rtos_delay_ms(RTOS_WAIT_FOREVER);
}

// Returns at once, so the thread finishes and can be joined.
void count_once(uint32_t) { s_progress++; }

void delete_myself(uint32_t) {
  // The creator stores the record before it releases the semaphore.
  rtos_semaphore_get(s_go, RTOS_WAIT_FOREVER);
  s_progress++;
  // The thread deletes its own record; the test checks that the next line never adds its 100.
  rtos_thread_delete(s_self_deleting);
  s_progress += 100;  // never reached
}

// Busy-waits with no kernel call, so the thread sits outside any wait until the test sets
// s_progress.
void spin_until_released(uint32_t) {
  while (s_progress.load() == 0) {
  }
  rtos_delay_ms(RTOS_WAIT_FOREVER);
}

void wait_progress(int value) {
  // Polls for up to about 2 s in 1 ms steps; a failed ASSERT here returns only from this helper,
  // so the calling test goes on.
  for (int i = 0; i < 2000 && s_progress.load() < value; ++i) rtos_delay_ms(1);
  ASSERT_GE(s_progress.load(), value);
}

TEST(KernelPort, WakeAbortsAWaitOnlyWhileTheThreadWaits) {
  rtos_semaphore_init(&s_go);
  s_progress = 0;
  RtosThread* thread = nullptr;
  ASSERT_EQ(rtos_thread_create(&thread, 5, "waiter", wait_for_go, 512, 0), RTOS_SUCCESS);
  // A wake fails until the thread has actually entered its get, so it is retried every 1 ms, up to
  // 2000 times.
  for (int i = 0; i < 2000 && rtos_thread_wake(thread) != RTOS_SUCCESS; ++i) rtos_delay_ms(1);
  wait_progress(1);
  EXPECT_EQ(s_wait_result.load(), RTOS_ERROR);  // the aborted get failed
  // The wake left no count behind on the semaphore.
  EXPECT_EQ(rtos_semaphore_get(s_go, 0), RTOS_TIMEOUT);
  // The thread is now parked in its endless delay, so the delete succeeds.
  EXPECT_EQ(rtos_thread_delete(thread), RTOS_SUCCESS);
  rtos_semaphore_deinit(s_go);
}

TEST(KernelPort, DeletingAThreadEndsItsWaitAndReleasesItsMutexes) {
  rtos_mutex_init(&s_shared);
  s_progress = 0;
  RtosThread* holder = nullptr;
  ASSERT_EQ(rtos_thread_create(&holder, 10, "holder", hold_mutex_and_sleep, 4096, 0), RTOS_SUCCESS);
  // Waits until the holder has taken both locks.
  wait_progress(1);
  EXPECT_EQ(rtos_mutex_unlock(s_shared), RTOS_ERROR);  // not the owner
  // Deleting the holder while it sleeps frees both of its holds, so the test thread can now take
  // the mutex.
  EXPECT_EQ(rtos_thread_delete(holder), RTOS_SUCCESS);
  EXPECT_EQ(rtos_mutex_lock(s_shared), RTOS_SUCCESS);
  EXPECT_EQ(rtos_mutex_lock(s_shared), RTOS_SUCCESS);  // recursive
  EXPECT_EQ(rtos_mutex_unlock(s_shared), RTOS_SUCCESS);
  EXPECT_EQ(rtos_mutex_unlock(s_shared), RTOS_SUCCESS);
  EXPECT_EQ(rtos_mutex_unlock(s_shared), RTOS_ERROR);  // no longer owned
  EXPECT_EQ(rtos_mutex_deinit(s_shared), RTOS_SUCCESS);
}

TEST(KernelPort, FinishedThreadsJoinAndDeleteAndSelfDeleteEndsAtOnce) {
  s_progress = 0;
  RtosThread* quick = nullptr;
  ASSERT_EQ(rtos_thread_create(&quick, 9, "quick", count_once, 512, 0), RTOS_SUCCESS);
  // count_once has already returned or returns soon; join waits for it, and the counter must then
  // read 1.
  EXPECT_EQ(rtos_thread_join(quick), RTOS_SUCCESS);
  EXPECT_EQ(s_progress.load(), 1);
  // A joined thread still has its record, and deleting it succeeds.
  EXPECT_EQ(rtos_thread_delete(quick), RTOS_SUCCESS);

  rtos_semaphore_init(&s_go);
  // The record is stored in s_self_deleting before s_go is set, which delete_myself relies on.
  ASSERT_EQ(rtos_thread_create(&s_self_deleting, 9, "self", delete_myself, 512, 0), RTOS_SUCCESS);
  rtos_semaphore_set(s_go);
  wait_progress(2);
  // The extra 50 ms gives the line after the self-delete time to run if it ever did; the count
  // must still be 2.
  rtos_delay_ms(50);
  EXPECT_EQ(s_progress.load(), 2);
  rtos_semaphore_deinit(s_go);
}

TEST(KernelPort, DeleteOfAThreadOutsideAnyWaitFailsUntilItWaits) {
  s_progress = 0;
  RtosThread* busy = nullptr;
  ASSERT_EQ(rtos_thread_create(&busy, 10, "busy", spin_until_released, 512, 0), RTOS_SUCCESS);
  // The thread is spinning outside any wait, so the delete is refused.
  EXPECT_EQ(rtos_thread_delete(busy), RTOS_ERROR);
  s_progress = 1;  // it reaches its delay and ends there
  int32_t result = RTOS_ERROR;
  // Up to 50 tries with no pause, until the thread has reached its delay.
  for (int i = 0; i < 50 && result != RTOS_SUCCESS; ++i) result = rtos_thread_delete(busy);
  EXPECT_EQ(result, RTOS_SUCCESS);
}

TEST(KernelPort, ThreadNamesReachTheHostScheduler) {
  RtosThread* thread = nullptr;
  // Static so the captureless lambda can write it; only a captureless lambda converts to the entry
  // function pointer.
  static char seen[16];
  auto entry = [](uint32_t) { pthread_getname_np(pthread_self(), seen, sizeof seen); };
  ASSERT_EQ(rtos_thread_create(&thread, 10, "TarkoQueueTask-long-name", entry, 4096, 0), RTOS_SUCCESS);
  rtos_thread_join(thread);
  rtos_thread_delete(thread);
  // Linux keeps at most 15 characters of a thread name plus the terminator, so the long name
  // arrives cut to its first 15.
  EXPECT_STREQ(seen, "TarkoQueueTask-");
}

// ---- kernel: timers and workers ------------------------------------------------------

std::atomic<int> s_ticks{0};
// Timer that its own callback deinitialises.
RtosTimer* s_doomed = nullptr;

void tick(void*) { s_ticks++; }
// Deinitialises its own timer from inside the callback; the test expects exactly one tick.
void tick_and_deinit(void*) {
  s_ticks++;
  rtos_timer_deinit(s_doomed);
}

TEST(KernelPort, PeriodicTimersStopReloadAndDeinitFromTheirOwnFunction) {
  s_ticks = 0;
  RtosTimer* timer = nullptr;
  // Period 20 ms; the timer is created stopped.
  ASSERT_EQ(rtos_timer_init(&timer, 20, tick, nullptr), RTOS_SUCCESS);
  rtos_delay_ms(60);
  EXPECT_EQ(s_ticks.load(), 0);  // not started yet
  rtos_timer_start(timer);
  // About 10 periods of 20 ms; the 7 to 11 bounds allow for scheduling jitter.
  rtos_delay_ms(210);
  rtos_timer_stop(timer);
  int ticks = s_ticks.load();
  EXPECT_GE(ticks, 7);
  EXPECT_LE(ticks, 11);
  rtos_delay_ms(60);
  // After the stop no further tick may arrive.
  EXPECT_EQ(s_ticks.load(), ticks);
  rtos_timer_reload(timer);  // restarts it
  // 50 ms covers more than two periods, so at least one tick follows the reload.
  rtos_delay_ms(50);
  EXPECT_GT(s_ticks.load(), ticks);
  EXPECT_EQ(rtos_timer_deinit(timer), RTOS_SUCCESS);

  s_ticks = 0;
  // Period 5 ms; after 60 ms only one tick may have run, because the first callback deinitialised
  // the timer.
  ASSERT_EQ(rtos_timer_init(&s_doomed, 5, tick_and_deinit, nullptr), RTOS_SUCCESS);
  rtos_timer_start(s_doomed);
  rtos_delay_ms(60);
  EXPECT_EQ(s_ticks.load(), 1);
}

std::atomic<int> s_worker_calls{0};
char s_worker_name[16];

// Records the name of the thread it runs on and counts the call; always returns 0.
int32_t on_worker(void*) {
  pthread_getname_np(pthread_self(), s_worker_name, sizeof s_worker_name);
  s_worker_calls++;
  return 0;
}

TEST(KernelPort, TimedEventsAndSendsRunOnTheirWorker) {
  s_worker_calls = 0;
  RtosTimedEvent* event = nullptr;
  // Registers on_worker to run every 20 ms on the hardware IO worker.
  ASSERT_EQ(rtos_timed_event_register(&event, RTOS_HARDWARE_IO_WORKER, on_worker, 20, nullptr), RTOS_SUCCESS);
  // 110 ms gives about 5 runs at 20 ms; the bound of 3 leaves room for delays.
  rtos_delay_ms(110);
  EXPECT_EQ(rtos_timed_event_deregister(event), RTOS_SUCCESS);
  int calls = s_worker_calls.load();
  EXPECT_GE(calls, 3);
  // The worker's thread name as cut to 15 characters.
  EXPECT_STREQ(s_worker_name, "Hardware IO wor");
  rtos_delay_ms(60);
  // After deregistering, no further runs arrive.
  EXPECT_EQ(s_worker_calls.load(), calls);

  EXPECT_EQ(rtos_worker_send(RTOS_NETWORKING_WORKER, on_worker, nullptr, 100), RTOS_SUCCESS);
  // Polls for up to about 1 s until the sent call has run once on the networking worker.
  for (int i = 0; i < 1000 && s_worker_calls.load() == calls; ++i) rtos_delay_ms(1);
  EXPECT_EQ(s_worker_calls.load(), calls + 1);
  EXPECT_STREQ(s_worker_name, "Networking work");
}

// ---- flash sections ---------------------------------------------------------------------

struct FlashFile {
  std::string directory;
  std::string path;
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, and it gives
  // each test its own directory.
  FlashFile() {
    char pattern[] = "/tmp/tarko-flash-XXXXXX";
    directory = mkdtemp(pattern);
    path = directory + "/flash.bin";
  }
  // unlink removes a file at path.new and rmdir the directory FailedWriteLeavesFileAndRamUnchanged
  // puts there, so either is cleaned up.
  ~FlashFile() {
    unlink(path.c_str());
    unlink((path + ".new").c_str());
    rmdir((path + ".new").c_str());
    rmdir(directory.c_str());
  }
  // Reads the whole file as bytes; empty if the file is missing.
  std::vector<uint8_t> contents() const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Replaces the file with exactly these bytes, truncating anything longer.
  void write(const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
};

// The security section starts at 0x0800, so the file ends one security section past that; the app
// section starts at 0 and the wifi section at 0x0400.
constexpr uint32_t FLASH_SIZE = 0x0800 + DCT_SECURITY_SECTION_SIZE;

TEST(FlashPort, MissingFileReadsErasedAndWritesLandAtTheirOffsets) {
  FlashFile flash;
  ASSERT_TRUE(dct_host_open(flash.path.c_str()));
  uint8_t byte = 0;
  for (DctSection section : {DCT_APP_SECTION, DCT_WIFI_CONFIG_SECTION, DCT_SECURITY_SECTION}) {
    ASSERT_EQ(dct_read_section(section, 0, &byte, 1), 0);
    // With no file yet, every section reads as erased flash, 0xFF.
    EXPECT_EQ(byte, 0xFF);
  }
  const uint8_t app[] = {'a', 'p', 'p'};
  const uint8_t wifi[] = {'w', 'i'};
  const uint8_t security[] = {'k'};
  ASSERT_EQ(wiced_dct_write_app_section(app, sizeof app), 0);
  ASSERT_EQ(wiced_dct_write_wifi_config_section(wifi, sizeof wifi), 0);
  ASSERT_EQ(wiced_dct_write_security_section(security, sizeof security), 0);
  std::vector<uint8_t> file = flash.contents();
  // The first write creates the file at the full flash size.
  ASSERT_EQ(file.size(), FLASH_SIZE);
  EXPECT_EQ(memcmp(&file[0x0000], app, sizeof app), 0);
  EXPECT_EQ(memcmp(&file[0x0400], wifi, sizeof wifi), 0);
  EXPECT_EQ(memcmp(&file[0x0800], security, sizeof security), 0);
  EXPECT_EQ(file[0x0000 + DCT_APP_SECTION_SIZE], 0xFF);  // the gap stays erased
  EXPECT_EQ(file[0x0400 + sizeof wifi], 0xFF);             // bytes beyond length keep theirs
  // The RAM copy of the section shows the written bytes too.
  EXPECT_EQ(dct_section_address(DCT_WIFI_CONFIG_SECTION)[1], 'i');
}

TEST(FlashPort, ShortFileIsPaddedAndExtraBytesAreKept) {
  FlashFile flash;
  flash.write({1, 2, 3});
  ASSERT_TRUE(dct_host_open(flash.path.c_str()));
  // The 3 bytes of the short file become the start of the app section.
  EXPECT_EQ(dct_section_address(DCT_APP_SECTION)[2], 3);
  // Beyond the file's end the flash is padded with 0xFF.
  EXPECT_EQ(dct_section_address(DCT_APP_SECTION)[3], 0xFF);

  // A file 10 bytes longer than the flash, filled with 0x11.
  std::vector<uint8_t> long_file(FLASH_SIZE + 10, 0x11);
  flash.write(long_file);
  ASSERT_TRUE(dct_host_open(flash.path.c_str()));
  const uint8_t data[] = {9};
  ASSERT_EQ(wiced_dct_write_app_section(data, 1), 0);
  std::vector<uint8_t> file = flash.contents();
  // A write keeps the file's length, extra 10 bytes included.
  ASSERT_EQ(file.size(), long_file.size());
  EXPECT_EQ(file[0], 9);
  // Bytes after the written length keep the values the file had.
  EXPECT_EQ(file[1], 0x11);
  EXPECT_EQ(file.back(), 0x11);
}

struct BadAccess {
  DctSection section;
  uint32_t offset;
  uint32_t length;
};

TEST(FlashPort, AccessesOutsideASectionAreRefused) {
  FlashFile flash;
  ASSERT_TRUE(dct_host_open(flash.path.c_str()));
  uint8_t buffer[DCT_SECURITY_SECTION_SIZE + 1];
  // Cases: one byte too long; offset at the end; offset 1 with a full-size length; an offset where
  // 0xFFFFFFFF plus 2 wraps to 1 in 32 bits, so a check on the sum alone would pass; section
  // number 3, which must be refused.
  const BadAccess bad[] = {
      {DCT_APP_SECTION, 0, DCT_APP_SECTION_SIZE + 1},
      {DCT_APP_SECTION, DCT_APP_SECTION_SIZE, 1},
      {DCT_WIFI_CONFIG_SECTION, 1, DCT_WIFI_CONFIG_SECTION_SIZE},
      {DCT_SECURITY_SECTION, 0xFFFFFFFFu, 2},
      {static_cast<DctSection>(3), 0, 1},
  };
  for (const BadAccess& access : bad) {
    EXPECT_NE(dct_read_section(access.section, access.offset, buffer, access.length), 0)
        << access.section << " " << access.offset << " " << access.length;
  }
  // A zero-length read at the very end of a section is accepted.
  EXPECT_EQ(dct_read_section(DCT_APP_SECTION, DCT_APP_SECTION_SIZE, buffer, 0), 0);
  EXPECT_NE(wiced_dct_write_app_section(buffer, DCT_APP_SECTION_SIZE + 1), 0);
  // Null data is refused.
  EXPECT_NE(wiced_dct_write_security_section(nullptr, 1), 0);
}

TEST(FlashPort, FailedWriteLeavesFileAndRamUnchanged) {
  FlashFile flash;
  ASSERT_TRUE(dct_host_open(flash.path.c_str()));
  const uint8_t first[] = {1};
  ASSERT_EQ(wiced_dct_write_app_section(first, 1), 0);
  // The new file cannot be created: a directory stands in its place.
  ASSERT_EQ(mkdir((flash.path + ".new").c_str(), 0700), 0);
  const uint8_t second[] = {2};
  // The write fails because path.new is a directory.
  EXPECT_NE(wiced_dct_write_app_section(second, 1), 0);
  // Both the RAM copy and the file still hold the first write's 1.
  EXPECT_EQ(dct_section_address(DCT_APP_SECTION)[0], 1);
  EXPECT_EQ(flash.contents()[0], 1);
}

// ---- GPIO levels and the MAC in use ---------------------------------------------------------

struct PinCase {
  uint8_t mode;
  uint8_t output;
  // Level driven onto the pin from outside, or GPIO_INPUT_UNDRIVEN.
  uint8_t outside;
  bool expected;
};

TEST(BoardPort, GpioReadLevelFollowsModeOutputAndOutsideDriver) {
  // Undriven: unset and pull-up read high, pull-down and high impedance read low whatever the
  // output latch holds; an outside driver beats the pulls; push-pull reads its own latch against
  // any outside level; open-drain reads low when the outside drives 0 or its latch is 0.
  const PinCase cases[] = {
      {GPIO_MODE_UNSET, 0, GPIO_INPUT_UNDRIVEN, true},
      {BOARD_GPIO_INPUT_PULL_UP, 0, GPIO_INPUT_UNDRIVEN, true},
      {BOARD_GPIO_INPUT_PULL_DOWN, 1, GPIO_INPUT_UNDRIVEN, false},
      {BOARD_GPIO_INPUT_HIGH_IMPEDANCE, 1, GPIO_INPUT_UNDRIVEN, false},
      {BOARD_GPIO_INPUT_PULL_UP, 1, 0, false},
      {BOARD_GPIO_INPUT_PULL_DOWN, 0, 1, true},
      {BOARD_GPIO_OUTPUT_PUSH_PULL, 1, 0, true},
      {BOARD_GPIO_OUTPUT_PUSH_PULL, 0, 1, false},
      {BOARD_GPIO_OUTPUT_OPEN_DRAIN_PULL_UP, 1, GPIO_INPUT_UNDRIVEN, true},
      {BOARD_GPIO_OUTPUT_OPEN_DRAIN_PULL_UP, 1, 0, false},
      {BOARD_GPIO_OUTPUT_OPEN_DRAIN_NO_PULL, 0, 1, false},
  };
  BoardRegisters& board = registers();
  for (const PinCase& pin : cases) {
    // Every field of pin 5 is set for each case, so no case inherits the previous one's state.
    board.gpio_mode[5] = pin.mode;
    board.gpio_output[5] = pin.output;
    board.gpio_input[5] = pin.outside;
    EXPECT_EQ(gpio_read_level(board, 5), pin.expected)
        << int(pin.mode) << " " << int(pin.output) << " " << int(pin.outside);
  }
}

TEST(BoardPort, MacInUseIsTheStoredUnicastAddressElseTheChipsOwn) {
  FlashFile flash;
  ASSERT_TRUE(dct_host_open(flash.path.c_str()));
  const uint8_t chip[6] = {0x02, 1, 2, 3, 4, 5};
  // registers() also creates and installs the block if no earlier test has.
  memcpy(registers().chip_mac, chip, 6);
  struct MacCase {
    uint8_t stored[6];
    bool stored_wins;
  };
  // Erased, all-zero and multicast addresses, whose first octet has its low bit set, fall back to
  // the chip's address; a nonzero unicast address wins.
  const MacCase cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},  // erased
      {{0, 0, 0, 0, 0, 0}, false},
      {{0x01, 0x00, 0x5E, 0, 0, 1}, false},  // multicast
      {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, true},
  };
  for (const MacCase& mac : cases) {
    WifiConfigSection section;
    // Copies the current section so only the MAC field changes before it is written back.
    memcpy(&section, dct_section_address(DCT_WIFI_CONFIG_SECTION), sizeof section);
    memcpy(section.mac_address, mac.stored, 6);
    ASSERT_EQ(wiced_dct_write_wifi_config_section(&section, sizeof section), 0);
    uint8_t in_use[6];
    ASSERT_EQ(wifi_mac_get(in_use), WIFI_SUCCESS);
    EXPECT_EQ(memcmp(in_use, mac.stored_wins ? mac.stored : chip, 6), 0);
  }
  const uint8_t set[6] = {0x02, 9, 9, 9, 9, 9};
  // The stored address is the unicast one from the last case, yet after wifi_mac_set the address
  // in use is the one set.
  wifi_mac_set(set);
  uint8_t in_use[6];
  wifi_mac_get(in_use);
  EXPECT_EQ(memcmp(in_use, set, 6), 0);
}

}  // namespace
