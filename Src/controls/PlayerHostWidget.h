#pragma once
// TPlayerHostWidget: the native child window a player draws into. It paints
// nothing itself (SDL owns its pixels), tells its player about resizes and
// exposes, takes the focus on a press and stops its player before its window
// goes.

#include <QWidget>

#include "player/FFPlayHost.h"

namespace rvn {

class TCustomPlayer;

class TPlayerHostWidget : public QWidget, public TPlayerHost {
    Q_OBJECT

  public:
    explicit TPlayerHostWidget(QWidget* parent = nullptr);
    ~TPlayerHostWidget() override;

    // The player that draws here (not owned); nullptr detaches it.
    void SetPlayer(TCustomPlayer* player) { player_ = player; }
    TCustomPlayer* Player() const { return player_; }

    unsigned long WindowId() const override;
    int PixelWidth() const override;
    int PixelHeight() const override;

    // Nothing paints through Qt: SDL writes the window directly.
    QPaintEngine* paintEngine() const override { return nullptr; }

  signals:
    void clicked();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void StopPlayer();
    TCustomPlayer* player_ = nullptr;
};

} // namespace rvn
