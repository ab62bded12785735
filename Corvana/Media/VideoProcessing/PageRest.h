#pragma once
// How long an overlay's page rests after each of its pictures was shown while a video plays under
// it. The video is what the user chose to watch and the page's animation is a decoration on it, so
// the page draws only from the time the video does not need. The video's frames are looked at ten
// at a time, against the frames its rate brings in the time they took: where more than a fifth of
// those were lost (skipped, or so late that the ten took that much longer), the rest doubles, up to
// restLimitMs; where less than a tenth were, it halves, down to half a frame's time (the page then
// draws about every other frame). A video that loses a frame now and then on its own does not
// hold the page back; on cores shared with other work the page draws a few times a second and the
// video keeps its frames.
#include <QtGlobal>

class PageRest {
public:
    // The longest rest: a page over a video that cannot keep up still changes a few times a second.
    static constexpr int restLimitMs = 400;
    // How many frames are looked at together, and the shares of frames lost in their time that
    // make the page wait longer or let it go sooner.
    static constexpr int framesLookedAt = 10;
    static constexpr double lostToWaitLonger = 0.2;
    static constexpr double lostToGoSooner = 0.1;
    // A gap this long between two frames is a video that stood still (paused, loading, a loop's end
    // held), not lost frames.
    static constexpr qint64 stoodStillMs = 1000;

    // The frames a second the video brings (its frame rate times its speed).
    void setFrameRate(double framesPerSecond);
    // A frame of the video came at `atMs` (any steady clock). The first frame after the video stood
    // still (nothing for a second: paused, loading) is not looked at.
    void frameCame(qint64 atMs);
    // The rest after a picture shown while the video plays.
    int restMs() const { return int(m_restMs); }

private:
    double frameMs() const { return 1000.0 / m_framesPerSecond; }
    double shortestMs() const { return frameMs() / 2; }

    double m_framesPerSecond = 30;
    double m_restMs = 1000.0 / 60;
    qint64 m_lastFrameMs = -1;
    // When the frames looked at began to come (the frame before the first of them), and how many came.
    qint64 m_fromMs = -1;
    int m_frames = 0;
};
