// The poll monitor: a window beside the dialog with the trend of the values, the statistics of
// the run and the reason of the last failed poll. It only reads the model the dialog feeds; it
// repaints on its own timer, at most a few times a second, however fast results come.
//
// The trend is drawn here with QPainter rather than a chart module: no extra dependency, and
// the drawing walks the model's min/max per pixel column instead of handing a chart an hour of
// points to lay out.
#pragma once

#include <QRect>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "monitor_model.h"

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// Where a window of frame size `size` goes beside `anchor` (a window's frame) within `screen`
// (the screen's available area), `gap` pixels apart: to the right where the screen has room for
// it, else to the left, else below, else above. Where no side has room for it whole, it is
// narrowed (or lowered) to the roomiest side that still takes `minimum`. Where not even that
// fits, it keeps its size, clipped to the screen, at the screen's edge on the roomiest side:
// over the anchor as little as the screen allows.
QRect PlaceBeside(const QRect& anchor, const QSize& size, const QSize& minimum, const QRect& screen,
                  int gap = 8);

class CTrendView : public QWidget {
  Q_OBJECT

 public:
  explicit CTrendView(const CMonitorModel& model, QWidget* parent = nullptr);

  // Following: the view's right edge is the newest point. Panning stops it.
  bool IsFollowing() const { return m_bFollow; }
  void SetFollowing(bool follow);
  // The time range shown, ms since the epoch.
  int64_t ViewStart() const { return m_t1 - m_spanMs; }
  int64_t ViewEnd() const { return m_t1; }
  int64_t SpanMs() const { return m_spanMs; }
  // Brings the range up to date with the model when following.
  void Refresh();
  int PaintCount() const { return m_nPaints; }

  // The time axis' labels of the last paint: where each was drawn and what it says.
  struct TimeLabel {
    QRectF box;
    QString text;
  };
  const std::vector<TimeLabel>& TimeLabels() const { return m_timeLabels; }
  // The series' labels of the last paint: each series' parameter where it starts.
  using SeriesLabel = TimeLabel;
  const std::vector<SeriesLabel>& SeriesLabels() const { return m_seriesLabels; }

 signals:
  void followChanged(bool follow);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  const CMonitorModel& m_model;
  int64_t m_t1 = 0;
  int64_t m_spanMs = 60000;
  bool m_bFollow = true;
  int m_nPaints = 0;
  int m_dragX = 0;
  int64_t m_dragT1 = 0;
  std::vector<TimeLabel> m_timeLabels;
  std::vector<SeriesLabel> m_seriesLabels;
};

class CPollMonitor : public QWidget {
  Q_OBJECT

 public:
  // The repaint timer's interval: at most four repaints a second.
  static constexpr int kRepaintMs = 250;

  explicit CPollMonitor(CMonitorModel& model, QWidget* parent = nullptr);
  ~CPollMonitor() override;

  // A result reached the model: schedules one repaint, however many follow before it runs.
  void NotifyResult();
  // Reads the model into the labels and redraws the trend.
  void Repaint();
  int RepaintCount() const { return m_nRepaints; }

  CTrendView* Trend() const { return m_trend; }
  const CMonitorModel& Model() const { return m_model; }
  QString StatisticsText() const;
  QString ReasonText() const;

  // What the trend shows, to a file. False when the file cannot be written.
  bool ExportCsv(const QString& path) const;
  bool ExportPng(const QString& path) const;
  // Asks for a file name and exports to it ("В CSV...", "В PNG..."); a name typed without a
  // suffix gets ".csv" or ".png". The dialog starts in the log's folder.
  void AskExportCsv();
  void AskExportPng();

  // The measurement log's full path, shown under the statistics while `logging` (the dialog's
  // "Запись в файл") is on; with it off nothing is written there, and the field says so. The
  // path's folder is where the export dialogs start either way.
  void SetLogFile(const QString& path, bool logging);
  QString LogFileText() const;

  // Before the first show: puts the monitor beside `dialog` (PlaceBeside), narrowed to the room
  // there is when its usual size does not fit, unless the place remembered from an earlier
  // run keeps clear of the dialog on the screen.
  void MoveBeside(const QWidget* dialog);
  // Narrow: the statistics above the reason and the buttons in two rows, for a monitor beside
  // the dialog on a small screen. Follows the width.
  bool IsNarrow() const { return m_bNarrow; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateTexts();
  void SaveGeometry();
  void Arrange(bool narrow);
  QString AskSaveName(const QString& title, const QString& filter, const QString& suffix);

  CMonitorModel& m_model;
  CTrendView* m_trend;
  QLabel* m_stats;
  QLabel* m_reason;
  QLineEdit* m_logFile;
  QString m_strLogFile;  // the log's path, whether logging is on or not
  QPushButton* m_pause;
  QBoxLayout* m_texts;
  QBoxLayout* m_buttons;
  QTimer* m_timer;
  int m_nRepaints = 0;
  bool m_bNarrow = false;
  int m_nWideWidth = 0;          // the least width of the wide arrangement
  int m_nNarrowExtraHeight = 0;  // how much taller the narrow arrangement is at the least
  bool m_bRestored = false;      // a place remembered from an earlier run was restored
};
