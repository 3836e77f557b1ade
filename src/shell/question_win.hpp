#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tarnwick {

struct QuestionButton {
  int id;
  std::string label;
};

// A question to the user in a task dialog titled "Tarnwick" over the main window, with buttons
// labelled by us: Chinese on a Windows of any language, which a message box's Yes/No are not.
// Asking runs the dialog's own message loop, so the window and the engine's callbacks go on
// meanwhile; one of them may settle the question first with dismiss().
class Question {
 public:
  Question() = default;
  Question(const Question&) = delete;
  Question& operator=(const Question&) = delete;

  // The id of the button pressed; IDCANCEL when the dialog was closed, dismissed or failed.
  int ask(HWND owner, const std::string& text, const std::vector<QuestionButton>& buttons,
          int default_id);
  bool open() const { return dialog_ != nullptr; }
  void dismiss();

 private:
  static HRESULT CALLBACK on_event(HWND hwnd, UINT msg, WPARAM, LPARAM, LONG_PTR self) noexcept;
  HWND dialog_ = nullptr;
};

}  // namespace tarnwick
