/* The trace window's class, title and child control ids, for the window and
   for whatever works it from outside (the end-to-end tests). Plain defines. */
#ifndef TARVIK_PLATFORM_WIN32_TRACEWINDOWIDS_H
#define TARVIK_PLATFORM_WIN32_TRACEWINDOWIDS_H

#define TARVIK_TRACE_CLASS L"TarvikTrace"
#define TARVIK_TRACE_TITLE L"Tarvik - Trace"

#define IDC_TRACE_FILTER 1001
#define IDC_TRACE_FILTER_ERROR 1002
#define IDC_TRACE_PAUSE 1003
#define IDC_TRACE_CLEAR 1004
#define IDC_TRACE_COPY 1005
#define IDC_TRACE_TABS 1006
#define IDC_TRACE_ROWS 1007
#define IDC_TRACE_IDS 1008
#define IDC_TRACE_REPLAY_TEXT 1009
#define IDC_TRACE_REPLAY_PROGRESS 1010
#define IDC_TRACE_REPLAY_PAUSE 1011
#define IDC_TRACE_REPLAY_ABORT 1012
#define IDC_TRACE_STATUS 1013
#define IDC_TRACE_CHART 1014
#define IDC_TRACE_FILTER_LABEL 1015
#define IDC_TRACE_REPLAY_FAST 1016
#define IDC_TRACE_MAX_GAP_LABEL 1017
#define IDC_TRACE_MAX_GAP 1018
/* The by-identifier view's signal panel. */
#define IDC_TRACE_SIGNAL_TITLE 1019
#define IDC_TRACE_SIGNALS 1020

#endif
