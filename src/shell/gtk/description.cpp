#include "shell/gtk/description.h"

#include <pthread.h>

#include <exception>

namespace tvl::shell {

namespace {

struct Job {
  const std::function<AppDescription()>* build;
  std::variant<AppDescription, BigStackFailure> result{BigStackFailure{}};
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    job->result = (*job->build)();
  } catch (const std::exception& e) {
    job->result = BigStackFailure{BigStackError::kBuildFailed, e.what()};
  } catch (...) {
    job->result = BigStackFailure{BigStackError::kBuildFailed, "unknown failure"};
  }
  return nullptr;
}

}  // namespace

std::variant<AppDescription, BigStackFailure> build_on_big_stack(
    const std::function<AppDescription()>& build, size_t stack_size) {
  Job job{&build};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return BigStackFailure{BigStackError::kNoThread, kNoBigThread};
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                 pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return BigStackFailure{BigStackError::kNoThread, kNoBigThread};
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace tvl::shell
