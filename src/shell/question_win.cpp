#include "shell/question_win.hpp"

// after windows.h
#include <commctrl.h>

#include "platform/utf16_win.hpp"

namespace tarnwick {

int Question::ask(HWND owner, const std::string& text, const std::vector<QuestionButton>& buttons,
                  int default_id) {
  std::wstring content = platform::utf8_to_utf16_replacing(text);
  std::vector<std::wstring> labels;
  for (const auto& b : buttons) labels.push_back(platform::utf8_to_utf16_replacing(b.label));
  std::vector<TASKDIALOG_BUTTON> items;
  for (size_t i = 0; i < buttons.size(); ++i) items.push_back({buttons[i].id, labels[i].c_str()});

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  // Esc and the close box answer IDCANCEL, as dismiss() does.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = L"Tarnwick";
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszContent = content.c_str();
  config.cButtons = static_cast<UINT>(items.size());
  config.pButtons = items.data();
  config.nDefaultButton = default_id;
  config.pfCallback = &Question::on_event;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(this);
  int pressed = IDCANCEL;
  if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) pressed = IDCANCEL;
  dialog_ = nullptr;
  return pressed;
}

void Question::dismiss() {
  if (dialog_) PostMessageW(dialog_, TDM_CLICK_BUTTON, IDCANCEL, 0);
}

HRESULT CALLBACK Question::on_event(HWND hwnd, UINT msg, WPARAM, LPARAM, LONG_PTR self) noexcept {
  auto* question = reinterpret_cast<Question*>(self);
  if (msg == TDN_CREATED) question->dialog_ = hwnd;
  if (msg == TDN_DESTROYED) question->dialog_ = nullptr;
  return S_OK;
}

}  // namespace tarnwick
