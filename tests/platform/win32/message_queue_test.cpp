/*
 * Tests the thread message queue: where WM_QUIT falls among posted messages, tasks posted from
 * another thread with win32_standin::PostThreadTask, peeking with and without removal, and waits
 * filtered to a range of message numbers. All four tests run their loops on the calling thread.
 * Each takes out every message it posts, so the next test starts with that thread's queue empty.
 */
#include <windows.h>
#include <win32_standin/thread_tasks.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(MessageQueue, QuitComesAfterPostedMessagesAndCarriesItsCode) {
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 7, 8);
  // The quit request sits between two posted messages, yet it is reported only after both, WM_USER
  // + 2 included.
  PostQuitMessage(3);
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 2, 0, 0);

  MSG msg{};
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(msg.lParam, 8);
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
  // GetMessageW returns false for WM_QUIT and still fills msg, with the code 3 from
  // PostQuitMessage in wParam.
  EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, TasksFromOtherThreadsRunInsideTheLoopInOrder) {
  const DWORD ui = GetCurrentThreadId();
  std::vector<int> seen;
  // seen is written only by the tasks, which run on this thread inside GetMessageW, and it is read
  // only after join.
  std::thread poster([ui, &seen] {
    for (int i = 0; i < 100; ++i) {
      win32_standin::PostThreadTask(ui, [&seen, i] { seen.push_back(i); });
    }
    win32_standin::PostThreadTask(ui, [] { PostQuitMessage(0); });
  });
  MSG msg{};
  // No dispatch is needed: the tasks run inside GetMessageW itself. The loop ends at the quit
  // posted by the last task, after the 100 tasks before it.
  while (GetMessageW(&msg, nullptr, 0, 0)) {
  }
  poster.join();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(MessageQueue, PeekWithoutRemoveLeavesTheMessage) {
  PostThreadMessageW(GetCurrentThreadId(), WM_APP, 1, 2);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP));
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, FilteredWaitSkipsOtherMessagesUntilAMatchingOneArrives) {
  const DWORD ui = GetCurrentThreadId();
  PostThreadMessageW(ui, WM_USER + 5, 0, 0);  // does not match the filter below
  std::thread poster([ui] {
    PostThreadMessageW(ui, WM_USER + 6, 0, 0);
    PostThreadMessageW(ui, WM_APP + 1, 9, 0);
  });
  MSG msg{};
  // The range WM_APP..WM_APP + 10 makes the wait pass over WM_USER + 5 and WM_USER + 6 until
  // WM_APP + 1 arrives from the poster.
  ASSERT_TRUE(GetMessageW(&msg, nullptr, WM_APP, WM_APP + 10));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP + 1));
  EXPECT_EQ(msg.wParam, 9u);
  poster.join();
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 5));  // the others stay, in order
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 6));
}
