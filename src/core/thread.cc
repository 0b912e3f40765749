// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/thread.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace {

pthread_mutex_t g_registry_mutex = PTHREAD_MUTEX_INITIALIZER;
int g_next_id = 0;                   // guarded by g_registry_mutex
std::atomic<int> g_thread_count{0};  // written under g_registry_mutex
thread_local Thread* t_current = nullptr;
Thread* g_main_thread = nullptr;  // written only while the main thread runs alone

// Program start: the main thread's object takes the process id.
struct MainThreadInit {
  MainThreadInit() {
    g_next_id = static_cast<int>(getpid());
    g_main_thread = new Thread();
    t_current = g_main_thread;
  }
} g_main_thread_init;

}  // namespace

Thread::Thread() : handle_(pthread_self()) {
  pthread_mutex_lock(&g_registry_mutex);
  g_thread_count.fetch_add(1, std::memory_order_relaxed);
  id_ = g_next_id++;
  pthread_mutex_unlock(&g_registry_mutex);
}

Thread::~Thread() {
  pthread_mutex_lock(&g_registry_mutex);
  g_thread_count.fetch_sub(1, std::memory_order_relaxed);
  pthread_mutex_unlock(&g_registry_mutex);
}

void* Thread::body(void* self) {
  Thread* thread = static_cast<Thread*>(self);
  t_current = thread;
  thread->handle_ = pthread_self();
  // Platforms whose threads have process ids of their own use those.
  int pid = static_cast<int>(getpid());
  if (g_main_thread != nullptr && pid != g_main_thread->id_) thread->id_ = pid;
  thread->run();
  t_current = nullptr;
  delete thread;
  return nullptr;
}

int Thread::start() {
  // The new thread inherits a mask that leaves the process-wide signals
  // (reopen the log, terminate) to the main thread.
  sigset_t leaveToMain, old;
  sigemptyset(&leaveToMain);
  sigaddset(&leaveToMain, SIGHUP);
  sigaddset(&leaveToMain, SIGTERM);
  sigaddset(&leaveToMain, SIGINT);
  sigaddset(&leaveToMain, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &leaveToMain, &old);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStackBytes);
  pthread_t handle;
  int rc = pthread_create(&handle, &attributes, &Thread::body, this);
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc == 0) pthread_detach(handle);
  return rc;
}

Thread* Thread::currentThread() {
  if (g_thread_count.load(std::memory_order_relaxed) == 0) return nullptr;
  return t_current;
}

void Thread::resetMainThread(int pid) {
  if (g_thread_count.load(std::memory_order_relaxed) != 1 || g_main_thread == nullptr ||
      g_main_thread->id_ == pid) {
    return;
  }
  delete g_main_thread;
  pthread_mutex_lock(&g_registry_mutex);
  g_next_id = pid;
  pthread_mutex_unlock(&g_registry_mutex);
  g_main_thread = new Thread();
  t_current = g_main_thread;
}

int Thread::count() { return g_thread_count.load(std::memory_order_relaxed); }

Thread* Thread::mainThread() { return g_main_thread; }
