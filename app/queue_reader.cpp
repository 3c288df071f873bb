/*
 * Runs reading jobs one after another on a single worker thread. read() queues a job, work()
 * appends its progress lines and one final item, and take() collects them, all through a block
 * guarded by one mutex. That block is jointly owned, so the detached worker can outlive the
 * QueueReader.
 */
#include "app/queue_reader.h"

namespace velmora::app {

DeclarationReader default_declaration_reader() {
  return [](const std::filesystem::path& pdf, const pdf_identity::StatusCallback& status) {
    return pdf_identity::read_declaration(pdf, status);
  };
}

QueueReader::QueueReader(DeclarationReader reader)
    : shared_(std::make_shared<Shared>()), reader_(std::move(reader)) {}

QueueReader::~QueueReader() {
  {
    std::lock_guard lock(shared_->mutex);
    // Set under the mutex so that a worker about to wait cannot miss it; a busy one sees it after
    // its current read.
    shared_->closing = true;
    shared_->jobs.clear();
  }
  shared_->wake.notify_all();
  // An OCR under way may take seconds; the window does not wait for it.
  if (thread_.joinable()) thread_.detach();
}

void QueueReader::read(std::uint64_t id, const std::filesystem::path& pdf) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.emplace_back(id, pdf);
    ++shared_->pending;
  }
  shared_->wake.notify_one();
  // Started with the first job, on copies of shared_ and reader_, so the worker never touches this
  // object. The notify before it is harmless: the wait checks jobs first.
  if (!thread_.joinable()) thread_ = std::thread(&QueueReader::work, shared_, reader_);
}

std::vector<ReadNews> QueueReader::take() {
  std::lock_guard lock(shared_->mutex);
  std::vector<ReadNews> news;
  news.swap(shared_->news);
  // Only final items lower pending: two jobs with one finished and five progress lines leave 1.
  for (const ReadNews& item : news)
    if (item.done) --shared_->pending;
  return news;
}

bool QueueReader::busy() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->pending > 0;
}

void QueueReader::work(std::shared_ptr<Shared> shared, DeclarationReader reader) {
  for (;;) {
    std::pair<std::uint64_t, std::filesystem::path> job;
    {
      std::unique_lock lock(shared->mutex);
      shared->wake.wait(lock, [&] { return shared->closing || !shared->jobs.empty(); });
      if (shared->closing) return;
      job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
    }
    const std::uint64_t id = job.first;
    const auto progress = [&shared, id](const std::string& line) {
      std::lock_guard lock(shared->mutex);
      shared->news.push_back({id, false, line, false, {}});
    };
    ReadNews done{id, true, {}, false, {}};
    try {
      // Called without the mutex, so read() and take() are not held up by a slow PDF.
      done.reading = reader(job.second, progress);
    } catch (...) {
      done.failed = true;
      done.line =
          "Το PDF δεν διαβάστηκε: συμπληρώστε επώνυμο, Α.Φ.Μ. και είδος ή θα ερωτηθούν στη "
          "διαδικασία.";
    }
    std::lock_guard lock(shared->mutex);
    if (shared->closing) return;
    shared->news.push_back(std::move(done));
  }
}

}  // namespace velmora::app
