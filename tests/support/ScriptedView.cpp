/*
 * Message boxes are recorded and take the queued answers in order, falling back to each request's
 * default once the queue is empty; each pump is counted and runs the test's hook.
 */
#include "support/ScriptedView.h"

namespace tmwkvr::test {

int ScriptedView::messageBox(const MessageBoxRequest& request) {
    boxes.push_back(request);
    if (answers.empty()) {
        return defaultAnswer(request);
    }
    int code = answers.front();
    answers.pop_front();
    return code;
}

void ScriptedView::pumpOneEvent() {
    ++pumps;
    if (onPump) {
        onPump();
    }
}

const MessageBoxRequest* ScriptedView::findBox(const std::string& fragment) const {
    for (const auto& box : boxes) {
        if (box.text.find(fragment) != std::string::npos) {
            // Points into boxes, so a box recorded later can reallocate the vector and leave the
            // pointer dangling.
            return &box;
        }
    }
    return nullptr;
}

} // namespace tmwkvr::test
