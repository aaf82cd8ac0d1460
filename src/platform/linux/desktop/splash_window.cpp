/*
 * Shows an undecorated, fixed-size splash window centred on screen, and paints all of it with
 * cairo and Pango from a content callback. A 100 ms timer queues a redraw, and every draw calls
 * the callback again, so the status, the detail and the progress fraction are pulled from the
 * caller rather than pushed. The handle's deleter stops the timer and disconnects the handlers
 * before destroying the window, so neither can reach a freed SplashWindow.
 */
#include "platform/splash_window.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace duskmere::platform {

// Holds a reference to the window of its own, taken at creation and dropped by the deleter;
// repaintTimer stays zero until a timer is added.
struct SplashWindow {
  GtkWidget* window = nullptr;
  guint repaintTimer = 0;
  SplashContentSource content;
};

namespace {

constexpr guint kRepaintMs = 100;

struct Colour {
  int red, green, blue;
};

constexpr Colour kBackground{7, 13, 20};
constexpr Colour kBorder{29, 58, 66};
constexpr Colour kMark{47, 230, 192};
constexpr Colour kWordmark{223, 247, 243};
constexpr Colour kStatus{159, 192, 203};
constexpr Colour kTrack{11, 28, 41};
constexpr Colour kFillLeft{47, 230, 192};
constexpr Colour kFillRight{21, 185, 214};
constexpr Colour kDetail{95, 151, 166};

// The serif and sans-serif faces of the design, then whatever faces of the same kind exist.
constexpr char kWordmarkFamilies[] = "Georgia,DejaVu Serif,serif";
constexpr char kTextFamilies[] = "Segoe UI,DejaVu Sans,sans-serif";

void setColour(cairo_t* cairo, Colour colour) {
  cairo_set_source_rgb(cairo, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0);
}

void addColourStop(cairo_pattern_t* pattern, double offset, Colour colour) {
  cairo_pattern_add_color_stop_rgb(pattern, offset, colour.red / 255.0, colour.green / 255.0,
                                   colour.blue / 255.0);
}

// Text whose line box has its top left corner at (x, y), in a face `height` pixels tall from
// the top of its ascent to the bottom of its descent.
void drawText(cairo_t* cairo, const std::string& text, double x, double y, const char* families,
              int height, PangoWeight weight, Colour colour) {
  PangoLayout* layout = pango_cairo_create_layout(cairo);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_SUBPIXEL);
  cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_RGB);
  PangoContext* context = pango_layout_get_context(layout);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);

  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, families);
  pango_font_description_set_weight(font, weight);
  pango_font_description_set_absolute_size(font, height * PANGO_SCALE);
  // A size names the em, which is smaller than the whole height of the face's lines.
  PangoFontMetrics* metrics = pango_context_get_metrics(context, font, nullptr);
  const int lineHeight =
      pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics);
  pango_font_metrics_unref(metrics);
  // Rescales so that ascent plus descent fills exactly height pixels. For height 30 and a face
  // whose lines are 1.2 em, lineHeight is 36 px in Pango units and the em becomes 30 × 30 / 36 =
  // 25 px. A face without metrics keeps its em at height.
  if (lineHeight > 0)
    pango_font_description_set_absolute_size(
        font, static_cast<double>(height) * PANGO_SCALE * height * PANGO_SCALE / lineHeight);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.c_str(), -1);

  setColour(cairo, colour);
  cairo_move_to(cairo, x, y);
  pango_cairo_show_layout(cairo, layout);
  g_object_unref(layout);
}

// Positions are fixed pixel offsets from the top left; only the frame and the progress track
// follow the window's size.
void paintSplash(cairo_t* cairo, int width, int height, const SplashContent& content) {
  setColour(cairo, kBackground);
  cairo_paint(cairo);

  // On the pixel centres, so the frame is exactly one pixel wide.
  setColour(cairo, kBorder);
  cairo_set_line_width(cairo, 1);
  cairo_rectangle(cairo, 0.5, 0.5, width - 1, height - 1);
  cairo_stroke(cairo);

  setColour(cairo, kMark);
  cairo_move_to(cairo, 40, 96);
  cairo_line_to(cairo, 47, 103);
  cairo_line_to(cairo, 40, 110);
  cairo_line_to(cairo, 33, 103);
  cairo_close_path(cairo);
  cairo_fill(cairo);

  drawText(cairo, "DUSKMERE", 58, 86, kWordmarkFamilies, 30, PANGO_WEIGHT_HEAVY, kWordmark);
  drawText(cairo, content.status, 40, 146, kTextFamilies, 15, PANGO_WEIGHT_SEMIBOLD, kStatus);

  const int trackLeft = 40;
  const int trackTop = 196;
  // Leaves a 40 px margin on each side: a 480 px window gives a 400 px track, and any window
  // narrower than 80 px gives none.
  const int trackWidth = std::max(0, width - 40 - trackLeft);
  const int trackHeight = 8;
  setColour(cairo, kTrack);
  cairo_rectangle(cairo, trackLeft, trackTop, trackWidth, trackHeight);
  cairo_fill(cairo);

  // A NaN fraction draws as empty, and any other value is clamped into 0..1.
  const double fraction =
      std::clamp(std::isnan(content.fraction) ? 0.0 : content.fraction, 0.0, 1.0);
  // Truncates: on a 400 px track, a fraction of 0.001 gives 0 and no fill is drawn, while 0.5
  // gives 200.
  const int fillWidth = static_cast<int>(trackWidth * fraction);
  if (fillWidth > 0) {
    // The gradient spans only the filled part, so both end colours show at every level of
    // progress.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(trackLeft, 0, trackLeft + fillWidth, 0);
    addColourStop(gradient, 0, kFillLeft);
    addColourStop(gradient, 1, kFillRight);
    cairo_set_source(cairo, gradient);
    cairo_rectangle(cairo, trackLeft, trackTop, fillWidth, trackHeight);
    cairo_fill(cairo);
    cairo_pattern_destroy(gradient);
  }

  drawText(cairo, content.detail, 40, 216, kTextFamilies, 15, PANGO_WEIGHT_SEMIBOLD, kDetail);
}

gboolean onDraw(GtkWidget* widget, cairo_t* cairo, gpointer data) {
  const auto* splash = static_cast<const SplashWindow*>(data);
  // An empty content source paints a default SplashContent; returning TRUE stops any further draw
  // handlers.
  const SplashContent content = splash->content ? splash->content() : SplashContent{};
  paintSplash(cairo, gtk_widget_get_allocated_width(widget),
              gtk_widget_get_allocated_height(widget), content);
  return TRUE;
}

gboolean onRepaintTick(gpointer data) {
  gtk_widget_queue_draw(static_cast<SplashWindow*>(data)->window);
  return G_SOURCE_CONTINUE;
}

// Only the launcher closes the splash.
gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer) {
  return TRUE;
}

}  // namespace

void SplashWindowDeleter::operator()(SplashWindow* splash) const {
  if (splash == nullptr)
    return;
  // The timer goes first, so no tick can queue a draw on a destroyed widget.
  if (splash->repaintTimer != 0)
    g_source_remove(splash->repaintTimer);
  g_signal_handlers_disconnect_by_data(splash->window, splash);
  gtk_widget_destroy(splash->window);
  // Drops the reference taken in createSplashWindow once the window is destroyed.
  g_object_unref(splash->window);
  delete splash;
}

SplashWindowHandle createSplashWindow(SplashContentSource content) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (widget == nullptr)
    return nullptr;
  SplashWindowHandle splash(new SplashWindow);
  // The extra reference keeps the widget object valid until the deleter runs, whatever GTK does
  // with the toplevel meanwhile.
  splash->window = GTK_WIDGET(g_object_ref(widget));
  splash->content = std::move(content);

  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, kSplashTitle);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_widget_set_size_request(widget, kSplashWidth, kSplashHeight);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // Everything is painted by us; the theme's background would only flicker through.
  gtk_widget_set_app_paintable(widget, TRUE);

  g_signal_connect(widget, "draw", G_CALLBACK(onDraw), splash.get());
  g_signal_connect(widget, "delete-event", G_CALLBACK(onDeleteEvent), nullptr);
  gtk_widget_show(widget);
  gtk_widget_queue_draw(widget);
  splash->repaintTimer = g_timeout_add(kRepaintMs, onRepaintTick, splash.get());
  return splash;
}

}  // namespace duskmere::platform
