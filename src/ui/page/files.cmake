# The launcher page's files, each as the path it is looked up and written with, then its place
# under src/ui/page. The one list: the desktop build embeds these, and the host writes them out
# in this order (generated/ui/page_files.h).
set(duskmere_page_files
  "ui/launcher.html=launcher.html"
  "ui/assets/avatar-default.webp=assets/avatar-default.webp"
  "ui/assets/bg.jpg=assets/bg.jpg"
  "ui/assets/logo.png=assets/logo.png"
  "ui/assets/news-1.png=assets/news-1.png"
  "ui/assets/news-2.png=assets/news-2.png"
  "ui/assets/news-3.png=assets/news-3.png"
  "ui/fonts/cinzel-latin.woff2=fonts/cinzel-latin.woff2"
  "ui/fonts/cinzel-latin-ext.woff2=fonts/cinzel-latin-ext.woff2"
  "ui/fonts/manrope-latin.woff2=fonts/manrope-latin.woff2"
  "ui/fonts/manrope-latin-ext.woff2=fonts/manrope-latin-ext.woff2"
  "feeds-samples/status.json=feeds-samples/status.json"
  "feeds-samples/news.json=feeds-samples/news.json"
  "feeds-samples/changelog.json=feeds-samples/changelog.json"
  "feeds-samples/season.json=feeds-samples/season.json"
)
