// The file list's thumbnail loader: small pictures of the image files of the folder
// shown, made on a thread of their own that lives as long as the list. A file's content
// exists only as runs on the source, so each one is recovered to a temporary file of the
// loader's own (through the recovery writer's file job, which never lets two readers
// write the same node at once), decoded scaled to fit 80 by 80 pixels, and the file is
// deleted again. The interface thread queues rows and reads finished pictures; the loader
// asks for a redraw of a finished row by a queued call, never a blocking one.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class CFileNode;
class IStorageDevice;
class QObject;

namespace ui {

class CThumbnailLoader {
 public:
  static constexpr int kQueueLimit = 40;
  static constexpr int64_t kLargestFile = 5242880;
  static constexpr int kBox = 80;
  // Pictures whose decoded size would pass this are not decoded.
  static constexpr int64_t kDecodeLimitBytes = 256 * 1024 * 1024;
  // Rows kept in the cache at most (about 25 KiB each): the farthest from the rows last
  // asked for go first, and come again when they are asked for again.
  static constexpr size_t kCacheLimit = 2000;

  enum class State { kNotDone, kNoThumbnail, kReady };
  using NodeAt = std::function<CFileNode*(int row)>;

  // `redraw` runs on `context`'s thread, queued, for every finished row; nothing runs
  // once `context` is gone. The loader thread starts here.
  CThumbnailLoader(QObject* context, std::function<void(int row)> redraw);
  // Stops the loader and joins it: a row being loaded is cancelled at its next piece.
  ~CThumbnailLoader();
  CThumbnailLoader(const CThumbnailLoader&) = delete;
  CThumbnailLoader& operator=(const CThumbnailLoader&) = delete;

  void SetDevice(IStorageDevice* device);
  // Queues the rows first..last that have no picture yet and are neither queued nor being
  // loaded, while the queue has room; the rest come again with a later request. A row whose
  // node `nodeAt` does not give is not queued. first..last is the range shown now: the
  // cache keeps what lies nearest to it.
  void Request(int first, int last, const NodeAt& nodeAt);
  // Forgets queue and pictures (the rows now mean other files). With `waitForRow`, also
  // waits until a row being loaded is given up: its node may be freed after this.
  void Clear(bool waitForRow);
  // Forgets the pictures only.
  void ClearCache();
  // Under the lock: the picture of a row, whether it has none, or not yet.
  State Find(int row, QImage* out = nullptr) const;
  std::vector<int> Queued() const;
  size_t CacheSize() const;
  void SetCacheLimit(size_t rows);
  // The loader's temporary folder: nothing is left in it between rows.
  QString TemporaryFolder() const { return m_TempDir.path(); }
  // Ends the loader and joins it; later requests are ignored.
  void Shutdown();

  // The size of a w by h picture's thumbnail: kept when both are below 80, else scaled
  // so the larger side is 80, neither side below 1.
  static QSize ThumbnailSize(QSize image);
  // Whether a file can have a thumbnail at all: a picture by its name that is neither too
  // large to read nor encrypted. The others show their type's icon and are never read.
  static bool IsPictureFile(CFileNode* node);
  // The thumbnail of a picture file, scaled while it is decoded; null when the file is
  // missing, not a picture, or too large to decode.
  static QImage DecodeThumbnail(const QString& path);

 private:
  struct Request_ {
    int row;
    CFileNode* node;
  };
  void Run();
  QImage Load(CFileNode* node, IStorageDevice* device, unsigned generation);
  // Under the lock: drops the rows farthest from the range shown while the cache is over
  // its limit; rows inside the range stay.
  void TrimCache();

  QObject* m_pContext;  // outlives the loader: its owner joins the thread first
  std::function<void(int)> m_Redraw;
  QTemporaryDir m_TempDir;

  mutable std::mutex m_Lock;  // the queue, the cache, the device, the row in hand
  std::condition_variable m_Wake;
  std::deque<Request_> m_Queue;
  std::map<int, QImage> m_Cache;  // a null image: the row has no thumbnail
  IStorageDevice* m_pDevice = nullptr;
  int m_iLoading = -1;
  size_t m_uCacheLimit = kCacheLimit;
  int m_iShownFirst = 0, m_iShownLast = -1;  // the range of the latest request
  // Held while a row is loaded, so that Clear(true) can wait for it without the lock.
  std::mutex m_Busy;
  std::atomic<bool> m_bStop{false};
  // Moves on with every Clear: a row finished for older rows is dropped, and cancelled.
  std::atomic<unsigned> m_uGeneration{0};
  std::thread m_Thread;
};

}  // namespace ui
