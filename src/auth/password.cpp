#include "auth/password.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quillon::auth {

namespace {

std::atomic<std::uint64_t> comparisons{0};

// A bcrypt hash of `phrase` with the salt and cost of `setting` equals it.
bool bcryptEquals(const std::string& phrase, const std::string& setting) {
  comparisons.fetch_add(1, std::memory_order_relaxed);
  // crypt_data is large (tens of KiB): not for a thread's stack.
  auto data = std::make_unique<crypt_data>();
  const char* out = ::crypt_rn(phrase.c_str(), setting.c_str(), data.get(), static_cast<int>(sizeof(crypt_data)));
  // A failed hash comes back as null or as a text starting with "*".
  if (out == nullptr || out[0] == '*') return false;
  return constantTimeEquals(out, setting);
}

// The threads that run bcrypt comparisons for the request threads. They run
// at a lower priority, so while a flood of wrong passwords keeps them busy the
// requests of logged-in users still get the processor first; a comparison
// waiting longer than kBcryptTurnWait is abandoned.
class bcryptWorkers {
 public:
  // Lives as long as the process; the threads are never joined, so exit does
  // not wait for a comparison of a costly hash.
  static bcryptWorkers& get() {
    static auto* workers = new bcryptWorkers(maxConcurrentBcrypt());
    return *workers;
  }

  // nullopt when no worker took the job in time.
  std::optional<bool> compare(std::string_view phrase, std::string_view setting) {
    auto job = std::make_shared<Job>();
    job->phrase = phrase;
    job->setting = setting;
    {
      std::lock_guard lock(mu_);
      if (queue_.size() >= kMaxQueued) return std::nullopt;
      queue_.push_back(job);
    }
    ready_.notify_one();
    std::unique_lock lock(job->mu);
    const auto deadline = std::chrono::steady_clock::now() + kBcryptTurnWait;
    if (!job->done.wait_until(lock, deadline, [&] { return job->state != Job::kQueued; })) {
      job->state = Job::kAbandoned;
      return std::nullopt;
    }
    // Taken in time: the comparison itself is always waited for.
    job->done.wait(lock, [&] { return job->state == Job::kDone; });
    return job->match;
  }

 private:
  // Queued comparisons beyond this answer "busy" at once: they could not get
  // a turn within the wait anyway.
  static constexpr std::size_t kMaxQueued = 1024;

  struct Job {
    enum State { kQueued, kRunning, kDone, kAbandoned };
    std::string phrase;
    std::string setting;
    std::mutex mu;
    std::condition_variable done;
    State state = kQueued;
    bool match = false;
  };

  explicit bcryptWorkers(unsigned n) {
    for (unsigned i = 0; i < n; ++i) std::thread([this] { run(); }).detach();
  }

  void run() {
    // Nice 10: about a tenth of the processor share of a request thread.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      {
        std::lock_guard lock(job->mu);
        if (job->state == Job::kAbandoned) continue;
        job->state = Job::kRunning;
      }
      const bool match = bcryptEquals(job->phrase, job->setting);
      {
        std::lock_guard lock(job->mu);
        job->match = match;
        job->state = Job::kDone;
      }
      job->done.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<Job>> queue_;
};

}  // namespace

unsigned maxConcurrentBcrypt() { return std::max(1u, std::thread::hardware_concurrency()); }

bool isBcryptPassword(std::string_view stored) { return stored.starts_with(kBcryptMarker); }

bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

PasswordCheck compareBcrypt(std::string_view hash, std::string_view given) {
  if (given.size() > kBcryptMaxPasswordBytes || given.find('\0') != std::string_view::npos) {
    return PasswordCheck::kRefused;
  }
  auto match = bcryptWorkers::get().compare(given, hash);
  if (!match) return PasswordCheck::kBusy;
  return *match ? PasswordCheck::kAccepted : PasswordCheck::kRefused;
}

PasswordCheck checkStoredPassword(std::string_view stored, std::string_view given) {
  if (isBcryptPassword(stored)) return compareBcrypt(stored.substr(kBcryptMarker.size()), given);
  return constantTimeEquals(stored, given) ? PasswordCheck::kAccepted : PasswordCheck::kRefused;
}

Digest sha256(std::string_view data) {
  Digest d{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), d.data(), &size, EVP_sha256(), nullptr);
  return d;
}

bool verifiedDigest::matches(const Digest& d) const {
  auto current = digest_.load(std::memory_order_acquire);
  if (current == nullptr) return false;
  return CRYPTO_memcmp(current->data(), d.data(), d.size()) == 0;
}

void verifiedDigest::remember(const Digest& d) {
  digest_.store(std::make_shared<const Digest>(d), std::memory_order_release);
}

std::uint64_t bcryptComparisons() { return comparisons.load(std::memory_order_relaxed); }

}  // namespace quillon::auth
