// The boxes of the transfer pictures as Qt Quick items of the module Wendloft.Viz. Each takes
// a task ID, reads the whole task from the engine's ViewModel on every revision and paints it
// with its function of paint.h at the frame time `time` (Unix milliseconds). `animating` says
// whether the picture wants a new frame every frame; the QML around it then runs a
// FrameAnimation that hands each frame the view model's clock (`frame`). A model change
// paints at the clock's time too. The texts around the boxes come from the items.
#pragma once

#include <QQuickPaintedItem>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>

#include "gui/theme/theme.h"
#include "model/task.h"

class QQuickItem;

namespace wendloft::bridge {
class ModelBridge;
}

namespace wendloft::viz {

class TaskPicture : public QQuickPaintedItem {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(QString taskId READ taskId WRITE setTaskId NOTIFY taskChanged)
  Q_PROPERTY(double time READ time WRITE setTime NOTIFY timeChanged)
  Q_PROPERTY(bool animating READ animating NOTIFY taskChanged)
  Q_PROPERTY(QString title READ title NOTIFY taskChanged)
  Q_PROPERTY(QString note READ note NOTIFY taskChanged)
  Q_PROPERTY(QStringList legend READ legend NOTIFY taskChanged)
  Q_PROPERTY(int paints READ paints NOTIFY painted)

 public:
  explicit TaskPicture(QQuickItem* parent = nullptr);

  QString taskId() const { return id_; }
  void setTaskId(const QString& id);
  double time() const { return time_; }
  void setTime(double ms);
  // A frame of the animation at the frame time: repaints even when the time stands still.
  Q_INVOKABLE void frame(double ms);
  // The task as last read.
  const model::Task& task() const { return task_; }
  virtual bool animating() const { return false; }
  virtual QString title() const { return {}; }
  virtual QString note() const { return {}; }
  virtual QStringList legend() const { return {}; }
  // How often the item has painted.
  int paints() const { return paints_; }

  void paint(QPainter* painter) override;

 signals:
  void taskChanged();
  void timeChanged();
  void painted();

 protected:
  void componentComplete() override;
  // Reads the task again and repaints.
  void reload();
  virtual void draw(QPainter& p, const QRectF& box, const theme::Tokens& colours) = 0;

 private:
  QString id_;
  double time_ = 0;
  model::Task task_;
  theme::Tokens colours_;
  int paints_ = 0;
  bridge::ModelBridge* model_ = nullptr;
};

// The speed chart's box.
class SpeedBox : public wendloft::viz::TaskPicture {
  Q_OBJECT
  QML_ELEMENT

 public:
  using TaskPicture::TaskPicture;
  bool animating() const override;
  QString title() const override;
  QString note() const override;

 protected:
  void draw(QPainter& p, const QRectF& box, const theme::Tokens& colours) override;
};

// The segment bar; `lanes` is how many lanes go under it.
class SegmentBox : public wendloft::viz::TaskPicture {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int lanes READ lanes NOTIFY taskChanged)

 public:
  using TaskPicture::TaskPicture;
  int lanes() const;
  bool animating() const override;
  QString title() const override;
  QString note() const override;
  QStringList legend() const override;

 protected:
  void draw(QPainter& p, const QRectF& box, const theme::Tokens& colours) override;
};

// One connection's lane bar with its label and status text.
class LaneBox : public wendloft::viz::TaskPicture {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int connection READ connection WRITE setConnection NOTIFY taskChanged)
  Q_PROPERTY(QString label READ label NOTIFY taskChanged)
  Q_PROPERTY(QString status READ status NOTIFY taskChanged)

 public:
  using TaskPicture::TaskPicture;
  int connection() const { return connection_; }
  void setConnection(int c);
  QString label() const;
  QString status() const;
  bool animating() const override;

 protected:
  void draw(QPainter& p, const QRectF& box, const theme::Tokens& colours) override;

 private:
  int connection_ = 0;
};

// The piece grid, laid out for `layoutWidth`: its height is `gridHeight`.
class PieceBox : public wendloft::viz::TaskPicture {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double layoutWidth READ layoutWidth WRITE setLayoutWidth NOTIFY layoutChanged)
  Q_PROPERTY(double gridHeight READ gridHeight NOTIFY layoutChanged)
  Q_PROPERTY(int rows READ rows NOTIFY layoutChanged)

 public:
  explicit PieceBox(QQuickItem* parent = nullptr);
  double layoutWidth() const { return width_; }
  void setLayoutWidth(double w);
  double gridHeight() const;
  int rows() const;
  bool animating() const override;
  QString title() const override;
  QString note() const override;
  QStringList legend() const override;

 signals:
  void layoutChanged();

 protected:
  void draw(QPainter& p, const QRectF& box, const theme::Tokens& colours) override;

 private:
  double width_;
};

}  // namespace wendloft::viz
