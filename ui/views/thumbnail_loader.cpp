#include "ui/views/thumbnail_loader.h"

#include <QFile>
#include <QImageReader>
#include <QMetaObject>
#include <QSet>

#include <algorithm>
#include <exception>
#include <string_view>
#include <iterator>

#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "output/recovery_writer.h"
#include "platform/log.h"
#include "ui/views/name_order.h"

namespace ui {
namespace {

// Reports nothing; cancels when the loader stops or the rows changed, so that shutting
// down or leaving the folder never waits for a whole file.
class CBreviaryImageLoadCallback final : public IFileRecoverCallback {
 public:
  CBreviaryImageLoadCallback(const std::atomic<bool>& stop, const std::atomic<unsigned>& generation, unsigned mine)
      : m_Stop(stop), m_Generation(generation), m_uMine(mine) {}
  int Begin(int, uint64_t) override { return 0; }
  int FilesDone(int) override { return 0; }
  int AddBytes(uint64_t) override { return Answer(); }
  int SubtractBytes(uint32_t) override { return 0; }
  int SetCurrentFile(const char*) override { return Answer(); }
  int Poll() override { return Answer(); }

 private:
  int Answer() const { return m_Stop.load() || m_Generation.load() != m_uMine ? -1 : 0; }
  const std::atomic<bool>& m_Stop;
  const std::atomic<unsigned>& m_Generation;
  unsigned m_uMine;
};

}  // namespace

CThumbnailLoader::CThumbnailLoader(QObject* context, std::function<void(int)> redraw)
    : m_pContext(context), m_Redraw(std::move(redraw)) {
  m_Thread = std::thread([this] { Run(); });
}

CThumbnailLoader::~CThumbnailLoader() { Shutdown(); }

void CThumbnailLoader::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bStop = true;
    // Nothing takes the rows still waiting any more.
    m_Queue.clear();
  }
  m_Wake.notify_all();
  if (m_Thread.joinable()) m_Thread.join();
}

void CThumbnailLoader::SetDevice(IStorageDevice* device) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_pDevice = device;
}

void CThumbnailLoader::Request(int first, int last, const NodeAt& nodeAt) {
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_bStop) return;
    m_iShownFirst = first;
    m_iShownLast = last;
    for (int row = std::max(first, 0); row <= last && m_Queue.size() < kQueueLimit; ++row) {
      if (row == m_iLoading || m_Cache.count(row) != 0) continue;
      if (std::any_of(m_Queue.begin(), m_Queue.end(), [row](const Request_& r) { return r.row == row; })) continue;
      CFileNode* node = nodeAt(row);
      if (node == nullptr) continue;
      m_Queue.push_back({row, node});
    }
  }
  m_Wake.notify_all();
}

void CThumbnailLoader::Clear(bool waitForRow) {
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Queue.clear();
    m_Cache.clear();
    ++m_uGeneration;
  }
  // The loader takes m_Busy under m_Lock and keeps it while it reads the row; waiting here
  // without m_Lock lets it finish (cancelled by the new generation) and let go.
  if (waitForRow) std::lock_guard<std::mutex> wait(m_Busy);
}

void CThumbnailLoader::ClearCache() {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Cache.clear();
  ++m_uGeneration;
}

CThumbnailLoader::State CThumbnailLoader::Find(int row, QImage* out) const {
  std::lock_guard<std::mutex> lock(m_Lock);
  auto it = m_Cache.find(row);
  if (it == m_Cache.end()) return State::kNotDone;
  if (it->second.isNull()) return State::kNoThumbnail;
  if (out != nullptr) *out = it->second;
  return State::kReady;
}

size_t CThumbnailLoader::CacheSize() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_Cache.size();
}

void CThumbnailLoader::SetCacheLimit(size_t rows) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_uCacheLimit = rows;
  TrimCache();
}

void CThumbnailLoader::TrimCache() {
  auto distance = [this](int row) -> int64_t {
    if (row < m_iShownFirst) return int64_t{m_iShownFirst} - row;
    if (row > m_iShownLast) return int64_t{row} - m_iShownLast;
    return 0;
  };
  // The map is ordered by row, so the farthest entry is at one of its ends.
  while (m_Cache.size() > m_uCacheLimit) {
    auto low = m_Cache.begin();
    auto high = std::prev(m_Cache.end());
    const int64_t below = distance(low->first), above = distance(high->first);
    if (below == 0 && above == 0) break;
    m_Cache.erase(above >= below ? high : low);
  }
}

std::vector<int> CThumbnailLoader::Queued() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  std::vector<int> rows;
  for (const Request_& r : m_Queue) rows.push_back(r.row);
  return rows;
}

void CThumbnailLoader::Run() {
  for (;;) {
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Wake.wait(lock, [this] { return m_bStop.load() || !m_Queue.empty(); });
    if (m_bStop) break;
    const Request_ request = m_Queue.front();
    m_Queue.pop_front();
    m_iLoading = request.row;
    IStorageDevice* device = m_pDevice;
    const unsigned generation = m_uGeneration;
    std::unique_lock<std::mutex> busy(m_Busy);
    lock.unlock();

    QImage picture = Load(request.node, device, generation);
    // The node and the device are not touched after this, so a waiting Clear may go on now;
    // letting m_Busy go before m_Lock is taken keeps the two locks in one order. A Clear has
    // moved the generation on before it waits, so the check below drops the stale row.
    busy.unlock();

    lock.lock();
    m_iLoading = -1;
    const bool current = generation == m_uGeneration && !m_bStop;
    // A row keeps its first entry.
    if (current) {
      m_Cache.emplace(request.row, std::move(picture));
      TrimCache();
    }
    lock.unlock();
    if (current && m_pContext != nullptr) {
      const int row = request.row;
      // Queued: the interface thread may itself be waiting for this thread.
      QMetaObject::invokeMethod(
          m_pContext, [redraw = m_Redraw, row] { redraw(row); }, Qt::QueuedConnection);
    }
  }
  DebugTrace("Exit thread. \n");
}

QImage CThumbnailLoader::Load(CFileNode* node, IStorageDevice* device, unsigned generation) {
  if (!m_TempDir.isValid()) return {};
  const QString path = m_TempDir.filePath(QStringLiteral("thumbnail"));
  QFile::remove(path);
  QImage picture;
  try {
    IFileProperties* props = node != nullptr ? node->GetProperties() : nullptr;
    if (props != nullptr && device != nullptr && static_cast<int64_t>(props->GetSize()) <= kLargestFile &&
        static_cast<int64_t>(props->GetSize()) >= 0 && !(props->GetAttributes() & kFileAttributeEncrypted) &&
        !(props->GetAttributes() & kFileAttributeDirectory)) {
      CBreviaryImageLoadCallback callback(m_bStop, m_uGeneration, generation);
      CRecoverFileTask task;
      const QByteArray local = QFile::encodeName(path);
      if (task.Run(&callback, device, node, local.constData(), 0))
        picture = DecodeThumbnail(path);
      else
        DebugTrace("Recover file failed\n");
    }
  } catch (const std::exception&) {
    DebugTrace("catch breviary image exception.\n");
    picture = QImage();
  }
  QFile::remove(path);
  return picture;
}

QSize CThumbnailLoader::ThumbnailSize(QSize image) {
  const int w = image.width(), h = image.height();
  if (w <= 0 || h <= 0) return {};
  if (w < kBox && h < kBox) return image;
  const int64_t m = std::max(w, h);
  return {static_cast<int>(std::max<int64_t>(1, int64_t{w} * kBox / m)),
          static_cast<int>(std::max<int64_t>(1, int64_t{h} * kBox / m))};
}

bool CThumbnailLoader::IsPictureFile(CFileNode* node) {
  IFileProperties* props = node != nullptr ? node->GetProperties() : nullptr;
  if (props == nullptr || !(props->GetValidMask() & kValidName)) return false;
  const WORD attributes = props->GetAttributes();
  if (attributes & (kFileAttributeDirectory | kFileAttributeEncrypted)) return false;
  if (static_cast<int64_t>(props->GetSize()) < 0 || static_cast<int64_t>(props->GetSize()) > kLargestFile) return false;
  // The formats this build can decode, by their usual extensions.
  static const QSet<QByteArray> formats = [] {
    QSet<QByteArray> all;
    for (const QByteArray& format : QImageReader::supportedImageFormats()) all.insert(format.toLower());
    return all;
  }();
  const std::string_view extension = FileExtension(props->GetName());
  return !extension.empty() && formats.contains(QByteArray(extension.data(), static_cast<qsizetype>(extension.size())).toLower());
}

QImage CThumbnailLoader::DecodeThumbnail(const QString& path) {
  QImageReader reader(path);
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return {};
  if (int64_t{size.width()} * size.height() * 4 > kDecodeLimitBytes) return {};
  reader.setScaledSize(ThumbnailSize(size));
  QImage image = reader.read();
  if (image.isNull()) return {};
  return image;
}

}  // namespace ui
