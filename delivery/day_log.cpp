/*
 * Collects each poll record's CSV row in memory under the dated file it belongs to, and later
 * appends each file's rows as one batch. Add only queues rows. Flush tries every waiting file and
 * keeps the rows of any file that refused. Finish does a last Flush, then moves what is left to a
 * file named after the day's file with ".unsaved" added. m_headerSeen is shared by every Append,
 * so a file's header is looked for only until one of its writes succeeds.
 */
#include "day_log.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "cp1251.h"
#include "platform.h"

CDayCsvLog::CDayCsvLog(std::string folder, unsigned columns)
    : m_strFolder(std::move(folder)), m_nColumns(columns) {
  // The folder is kept either empty or ending in a separator, so FileOf can just add the leaf:
  // "logs" becomes "logs/", while "logs\" and "" stay as they are.
  if (m_strFolder == ".") m_strFolder.clear();
  if (!m_strFolder.empty() && m_strFolder.back() != '/' && m_strFolder.back() != '\\')
    m_strFolder += '/';
}

std::string CDayCsvLog::FileOf(const WallTime& t) const {
  char leaf[48];
  std::snprintf(leaf, sizeof leaf, "parampoll-%04d-%02d-%02d.csv", t.nYear, t.nMonth, t.nDay);
  return m_strFolder + leaf;
}

void CDayCsvLog::Add(const PollRecord& r) {
  const std::string file = FileOf(r.time);
  // Linear search by file name. Records on either side of midnight land in separate entries, which
  // are kept in the order of each file's first row.
  auto it = std::find_if(m_waiting.begin(), m_waiting.end(),
                         [&](const Waiting& w) { return w.strFile == file; });
  if (it == m_waiting.end()) {
    m_waiting.push_back({file, {}, 0});
    it = m_waiting.end() - 1;
  }
  it->strRows += RecordCsvRow(r, m_nColumns);
  ++it->nRows;
}

size_t CDayCsvLog::WaitingRows() const {
  size_t n = 0;
  for (const Waiting& w : m_waiting) n += w.nRows;
  return n;
}

bool CDayCsvLog::Append(const std::string& file, Waiting& w, std::string& cause) {
  // A file new or empty gets the header first, in the same write as its first rows.
  const bool seen = std::find(m_headerSeen.begin(), m_headerSeen.end(), file) != m_headerSeen.end();
  std::string bytes;
  if (!seen) {
    std::string head;
    FileReadFailure failure;
    const bool read = ReadLockedFile(file.c_str(), 1, head, &failure);
    // A missing file counts as empty. Any other read failure refuses the batch, so its rows keep
    // waiting.
    if (!read && !failure.bMissing) {
      cause = Utf8FromCp1251(failure.strCause);
      return false;
    }
    if (head.empty()) bytes = RecordCsvHeader(m_nColumns);
  }
  bytes += w.strRows;
  std::string why;
  if (!AppendLockedFile(file.c_str(), bytes, why)) {
    cause = Utf8FromCp1251(why);
    return false;
  }
  // The file is remembered only after the write succeeds, so after a failed write the header check
  // runs again next time.
  if (!seen) m_headerSeen.push_back(file);
  return true;
}

bool CDayCsvLog::Flush(std::string& file, std::string& cause) {
  bool all = true;
  for (auto it = m_waiting.begin(); it != m_waiting.end();) {
    std::string why;
    if (Append(it->strFile, *it, why)) {
      it = m_waiting.erase(it);
      continue;
    }
    // Only the first refusal is reported; later refused files keep their rows silently.
    if (all) {
      file = it->strFile;
      cause = why;
    }
    all = false;
    ++it;
  }
  return all;
}

CDayCsvLog::FinalWrite CDayCsvLog::Finish() {
  FinalWrite end;
  std::string file, cause;
  // When every file takes its rows, the default FinalWrite (all zero) is returned.
  if (Flush(file, cause)) return end;
  end.nRows = WaitingRows();
  for (Waiting& w : m_waiting) {
    // Append also checks the ".unsaved" file for a header, so a new one starts with its header
    // row.
    const std::string beside = w.strFile + ".unsaved";
    std::string why;
    if (Append(beside, w, why)) {
      end.rescued.push_back(beside);
    } else {
      end.nLost += w.nRows;
      end.strCause = why;
    }
  }
  // Every entry is dropped whether or not it was rescued, so a later Finish writes nothing.
  m_waiting.clear();
  return end;
}
