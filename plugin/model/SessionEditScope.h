#pragma once

#include <gd_touchfield/SystemicProcessor.h>

/** An unnamed edit of the session map: map changes made while one is open only ask for a rebuild, and the
    session layer rebuilds its pipelines and widgets once, when the outermost scope closes. It names no undo
    transaction. Message thread; every opened scope closes exactly once, also when the edit throws.
*/
class SessionEditScope
{
public:
    explicit SessionEditScope (gd_touchfield::SystemicProcessor& sessionToEdit) : session (sessionToEdit)
    {
        session.beginSessionEdit();
    }

    ~SessionEditScope()
    {
        session.endSessionEdit();
    }

private:
    gd_touchfield::SystemicProcessor& session;

    JUCE_DECLARE_NON_COPYABLE (SessionEditScope)
};
