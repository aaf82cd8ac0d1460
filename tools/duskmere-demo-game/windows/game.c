/* The demo stand-in for the Windows game "Duskmere.exe" (and, built with
 * DUSKMERE_SETTINGS_PROGRAM, for its settings program "UserData\config.exe").
 *
 * Normally it opens a small window and ends when the window is closed. When a file
 * "test-game.txt" lies beside it, it opens no window: it writes what it saw to
 * "test-game-seen.txt" beside it (its working folder on the first line, then one line per
 * argument), waits for "test-game-release.txt" beside it when the test file's second line is
 * "wait", and exits with the code on the test file's first line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#ifdef DUSKMERE_SETTINGS_PROGRAM
#define WINDOW_TITLE L"Duskmere Settings"
#define WINDOW_TEXT L"Duskmere Settings\n\nThe demo game has nothing to set. Close this window."
#else
#define WINDOW_TITLE L"Duskmere"
#define WINDOW_TEXT                                                                        \
  L"Duskmere \x2014 Hollow Crown\n\nThe demo game is running.\nClose this window to return " \
  L"to the launcher."
#endif

/* The full path of a file beside this program. */
static void besideProgram(const wchar_t* name, wchar_t* path, DWORD size) {
  DWORD length = GetModuleFileNameW(NULL, path, size);
  while (length > 0 && path[length - 1] != L'\\' && path[length - 1] != L'/')
    --length;
  path[length] = L'\0';
  wcsncat(path, name, size - wcslen(path) - 1);
}

static void writeUtf8Line(FILE* file, const wchar_t* text) {
  char buffer[4 * MAX_PATH];
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
  if (length > 0)
    fprintf(file, "%s\n", buffer);
}

static int runTest(FILE* settings) {
  char line[64] = "0";
  int exitCode = 0;
  int wait = 0;
  if (fgets(line, sizeof line, settings))
    exitCode = atoi(line);
  if (fgets(line, sizeof line, settings))
    wait = strncmp(line, "wait", 4) == 0;
  fclose(settings);

  wchar_t path[MAX_PATH];
  besideProgram(L"test-game-seen.txt", path, MAX_PATH);
  FILE* seen = _wfopen(path, L"wb");
  if (seen == NULL)
    return 100;
  wchar_t folder[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, folder);
  writeUtf8Line(seen, folder);
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; arguments != NULL && i < count; ++i)
    writeUtf8Line(seen, arguments[i]);
  fclose(seen);

  if (wait) {
    besideProgram(L"test-game-release.txt", path, MAX_PATH);
    /* Never longer than ten minutes, so a broken test leaves nothing running. */
    for (int i = 0; i < 12000 && GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES; ++i)
      Sleep(50);
    DeleteFileW(path);
  }
  return exitCode;
}

static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC context = BeginPaint(window, &paint);
      RECT area;
      GetClientRect(window, &area);
      HBRUSH background = CreateSolidBrush(RGB(7, 13, 20));
      FillRect(context, &area, background);
      DeleteObject(background);
      SetBkMode(context, TRANSPARENT);
      SetTextColor(context, RGB(226, 200, 140));
      InflateRect(&area, -24, -24);
      DrawTextW(context, WINDOW_TEXT, -1, &area, DT_CENTER | DT_WORDBREAK);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

static int runWindow(HINSTANCE instance, int show) {
  WNDCLASSW windowClass;
  memset(&windowClass, 0, sizeof windowClass);
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
  windowClass.lpszClassName = L"DuskmereDemoGame";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowW(L"DuskmereDemoGame", WINDOW_TITLE,
                              WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                              CW_USEDEFAULT, CW_USEDEFAULT, 640, 360, NULL, NULL, instance, NULL);
  if (window == NULL)
    return 1;
  ShowWindow(window, show);
  UpdateWindow(window);
  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return (int)message.wParam;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show) {
  (void)previous;
  (void)commandLine;
  wchar_t path[MAX_PATH];
  besideProgram(L"test-game.txt", path, MAX_PATH);
  FILE* settings = _wfopen(path, L"rb");
  if (settings != NULL)
    return runTest(settings);
  return runWindow(instance, show);
}
