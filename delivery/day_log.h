// A plan run's measurement log: dated CSV files in a folder of the user's choosing, one per
// day ("parampoll-2026-12-17.csv", by the local date of each record), one row per poll in
// the columns of the poller's CSV output, a header row at the top of each new file.
//
// Rows wait in memory and are written in batches (Flush), each batch appended and synced
// whole or not at all. A file that refuses a batch keeps its rows waiting for the next
// Flush, so a full disk or a file held by another program loses nothing while the run goes
// on; Finish gives them a last chance and then a file beside the day's file. Texts are UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "poll_record.h"

class CDayCsvLog {
 public:
  // `folder`: where the files go ("" or "." for the working folder). `columns`: RecordColumn
  // bits.
  CDayCsvLog(std::string folder, unsigned columns);

  // The file of the day `t` falls on.
  std::string FileOf(const WallTime& t) const;

  // Takes the record's row; nothing is written yet.
  void Add(const PollRecord& r);

  // Writes the waiting rows. True when every file took its rows. Otherwise the rows of the
  // files that refused keep waiting, and `file` and `cause` tell the first refusal.
  bool Flush(std::string& file, std::string& cause);

  // Rows waiting to be written.
  size_t WaitingRows() const;

  // The end of the run: a last Flush, then rows still refused go to "<day's file>.unsaved".
  struct FinalWrite {
    size_t nRows = 0;                  // rows the day files did not take
    std::vector<std::string> rescued;  // the files beside them that took rows
    size_t nLost = 0;                  // rows no file took
    std::string strCause;              // why the last of them was refused
  };
  FinalWrite Finish();

 private:
  struct Waiting {
    std::string strFile;
    std::string strRows;
    size_t nRows = 0;
  };
  bool Append(const std::string& file, Waiting& w, std::string& cause);

  std::string m_strFolder;
  unsigned m_nColumns;
  std::vector<Waiting> m_waiting;         // by file, in the order of their first row
  std::vector<std::string> m_headerSeen;  // files known to start with their header
};
