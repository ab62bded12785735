#pragma once
// The OpenGL context that web views and OpenGL widgets share, made when the first of them is,
// instead of when the program starts. Making it loads the OpenGL driver (tens of MiB with a
// software renderer); a program that shows no web view and no OpenGL widget never pays for it.
//
// A program that links the web engine (the test programs do; the application loads it as a module
// with its first web view) normally has the context made while the QApplication is constructed.
// deferUntilNeeded(), called before the QApplication exists (in place of setting
// Qt::AA_ShareOpenGLContexts, which it sets), keeps that from happening; ensure() makes the context,
// and must run on the window thread before the first web view, OpenGL widget or OpenGL window is
// made (GuardedWebView, MpvVideoWidget, GLEffectView and the video's OpenGL window call it), so
// that every one of them shares it as before.
//
// Uses Qt only: the screen-saver module compiles this file into its own program.
namespace SharedGLContext {
void deferUntilNeeded();
// True when the shared context exists (made now or before).
bool ensure();
// Whether it exists, without making it.
bool exists();
}
