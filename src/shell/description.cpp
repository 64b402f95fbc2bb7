#include "shell/description.h"

#include <pthread.h>

#include <exception>

namespace tvl::shell {

namespace {

struct Job {
  const std::function<Result<AppDescription>()>* build;
  Result<AppDescription> result = Unexpected("unknown failure");
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    job->result = (*job->build)();
  } catch (const std::exception& e) {
    job->result = Unexpected(e.what());
  } catch (...) {
    job->result = Unexpected("unknown failure");
  }
  return nullptr;
}

// One line, whatever the failure's text holds.
Unexpected cannot_build(std::string why) {
  for (char& c : why) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return Unexpected("cannot build the application description: " + why);
}

}  // namespace

Result<AppDescription> build_on_big_stack(const std::function<Result<AppDescription>()>& build,
                                          size_t stack_size) {
  Job job{&build};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return Unexpected(kNoBigThread);
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                 pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return Unexpected(kNoBigThread);
  pthread_join(thread, nullptr);
  if (!job.result) return cannot_build(std::move(job.result).error());
  return std::move(job.result);
}

}  // namespace tvl::shell
