/* The signal plot window's class, title and child control ids, for the
   window and for the tests that work it. Plain defines. */
#ifndef TARVIK_PLATFORM_WIN32_PLOTWINDOWIDS_H
#define TARVIK_PLATFORM_WIN32_PLOTWINDOWIDS_H

#define TARVIK_PLOT_CLASS L"TarvikSignalPlot"
#define TARVIK_PLOT_CANVAS_CLASS L"TarvikPlotCanvas"
#define TARVIK_PLOT_TITLE L"Tarvik - Signal Plot"

#define IDC_PLOT_FOLLOW 1100
#define IDC_PLOT_RESET 1101
#define IDC_PLOT_CSV 1102
#define IDC_PLOT_PNG 1103
#define IDC_PLOT_HELP 1104
#define IDC_PLOT_FILTER 1105
#define IDC_PLOT_SIGNALS 1106
#define IDC_PLOT_CANVAS 1107

#endif
