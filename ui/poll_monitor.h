// The poll monitor: a window beside the dialog with the trend of the values, the statistics of
// the run and the reason of the last failed poll. It only reads the model the dialog feeds; it
// repaints on its own timer, at most a few times a second, however fast results come.
//
// The trend is drawn here with QPainter rather than a chart module: no extra dependency, and
// the drawing walks the model's min/max per pixel column instead of handing a chart an hour of
// points to lay out.
#pragma once

#include <QWidget>
#include <cstdint>

#include "monitor_model.h"

class QLabel;
class QPushButton;
class QTimer;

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

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void UpdateTexts();
  void SaveGeometry();

  CMonitorModel& m_model;
  CTrendView* m_trend;
  QLabel* m_stats;
  QLabel* m_reason;
  QPushButton* m_pause;
  QTimer* m_timer;
  int m_nRepaints = 0;
};
