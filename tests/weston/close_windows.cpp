// A weston module for the tests: on SIGUSR2 the compositor asks every desktop window to close
// (xdg_toplevel.close), as a desktop's close button or close key would. Weston's own shells
// offer no such action, and a headless weston has no input device to use one with anyway.
//
//   weston --backend=headless-backend.so --modules=/full/path/close-windows.so
//   kill -USR2 <weston's process id>
#include <libweston-desktop/libweston-desktop.h>
#include <libweston/libweston.h>
#include <weston.h>

#include <csignal>

namespace {

int CloseWindows(int, void* data)
{
    auto* compositor = static_cast<weston_compositor*>(data);
    weston_layer* layer;
    weston_view* view;
    int asked = 0;
    wl_list_for_each(layer, &compositor->layer_list, link)
    {
        wl_list_for_each(view, &layer->view_list.link, layer_link.link)
        {
            if (!weston_surface_is_desktop_surface(view->surface))
                continue;
            weston_desktop_surface_close(weston_surface_get_desktop_surface(view->surface));
            ++asked;
        }
    }
    weston_log("close-windows: asked %d window(s) to close\n", asked);
    return 1;
}

} // namespace

extern "C" WL_EXPORT int wet_module_init(weston_compositor* compositor, int*, char*[])
{
    wl_event_loop* loop = wl_display_get_event_loop(compositor->wl_display);
    if (!wl_event_loop_add_signal(loop, SIGUSR2, CloseWindows, compositor))
        return -1;
    weston_log("close-windows: SIGUSR2 closes every desktop window\n");
    return 0;
}
