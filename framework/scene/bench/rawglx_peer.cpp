/*
 * rawglx_peer.cpp -- the peer of the scene widget's frame-rate benchmark: a
 * plain program clearing and swapping a 400 x 400 GLX window through libGL,
 * as a C program would. Its own process, so that libGL's entry points are
 * the ones called (the engine's GL layer carries the same names). Prints
 * the microseconds that N frames took, or nothing when it cannot draw.
 *
 *   rawglx_peer FRAMES   (DISPLAY names the X server)
 */
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    int frames = argc > 1 ? std::atoi(argv[1]) : 500;
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr || frames <= 0) {
        return 1;
    }
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    XVisualInfo *visual = glXChooseVisual(display, DefaultScreen(display), attributes);
    if (visual == nullptr) {
        XCloseDisplay(display);
        return 1;
    }
    XSetWindowAttributes wa{};
    wa.colormap = XCreateColormap(display, RootWindow(display, visual->screen), visual->visual, AllocNone);
    Window window = XCreateWindow(display, RootWindow(display, visual->screen), 0, 0, 400, 400, 0, visual->depth,
                                  InputOutput, visual->visual, CWColormap, &wa);
    XMapWindow(display, window);
    XSync(display, False);
    GLXContext context = glXCreateContext(display, visual, nullptr, True);
    int status = 1;
    if (context != nullptr && glXMakeCurrent(display, window, context)) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            glClearColor(0, 0, 1, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glXSwapBuffers(display, window);
        }
        auto micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%.0f\n", micros);
        glXMakeCurrent(display, None, nullptr);
        status = 0;
    }
    if (context != nullptr) {
        glXDestroyContext(display, context);
    }
    XDestroyWindow(display, window);
    XFreeColormap(display, wa.colormap);
    XFree(visual);
    XCloseDisplay(display);
    return status;
}
