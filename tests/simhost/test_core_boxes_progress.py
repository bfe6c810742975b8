"""Message boxes with scripted answers, and the progress dialog with cancel on demand."""

import adsk
import adsk.core as core
import pytest

YES_NO = core.MessageBoxButtonTypes.YesNoButtonType


def test_boxes_are_recorded_and_questions_take_scripted_answers(session):
    ui = core.Application.get().userInterface
    session.answer_yes_no([True, "no"])
    assert ui.messageBox("plain") == core.DialogResults.DialogOK
    assert ui.messageBox("titled", "Title") == core.DialogResults.DialogOK
    assert ui.messageBox("first?", "Q", YES_NO) == core.DialogResults.DialogYes
    assert ui.messageBox("second?", "Q", YES_NO) == core.DialogResults.DialogNo
    assert [(b.text, b.title, b.buttons) for b in session.message_boxes] == [
        ("plain", None, None), ("titled", "Title", None),
        ("first?", "Q", YES_NO), ("second?", "Q", YES_NO)]
    assert session.pending_answers == []


def test_unscripted_question_fails_the_test_even_when_the_caller_swallows_it(session):
    ui = session.ui
    try:
        ui.messageBox("Delete?", "Confirm", YES_NO)
    except Exception:
        pass                                     # an add-in's guarded block would do this
    with pytest.raises(core.UnscriptedDialogError, match="Delete"):
        session.raise_problems()


def test_progress_dialog_records_and_cancels_on_the_nth_read(session):
    session.cancel_progress_on_read(3)
    progress = session.ui.createProgressDialog()
    progress.show("Generating 3 Toolpaths", "Please wait...", 0, 100)
    reads = []
    for value in (2, 4, 6):
        reads.append(progress.wasCancelled)
        progress.progressValue = value
    reads.append(progress.wasCancelled)
    assert progress.isShowing
    progress.hide()
    assert reads == [False, False, True, True]
    assert session.progress_log() == [{
        "shows": [("Generating 3 Toolpaths", "Please wait...", 0, 100, 0)],
        "values": [2, 4, 6], "hides": 1, "showing": False, "cancel_reads": 4}]
    with pytest.raises(TypeError):
        progress.progressValue = 2.5


def test_do_events_is_counted_and_calls_the_hook(session):
    calls = []
    session.on_do_events(lambda: calls.append(session.do_events_count))
    adsk.doEvents()
    adsk.doEvents()
    assert calls == [1, 2] and session.do_events_count == 2
    with pytest.raises(TypeError):
        adsk.doEvents(1)
