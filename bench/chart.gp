# The chart of scripts/bench.sh, from the data files xnl-bench --data=DIR writes:
#   gnuplot -e "data='DIR'" bench/chart.gp > chart.png
if (!exists("data")) data = "build/bench"
services = data."/services.dat"
threads = data."/threads.dat"
stats threads using 2 every ::0::0 nooutput
one = STATS_min  # requests per second on one thread
stats services using 4 nooutput
top = 1.3 * STATS_max  # room above the highest budget for the key

set terminal pngcairo size 1600,1500 font "DejaVu Sans,11"
set multiplot layout 3,1 title "Z\\_FENTRALOKE through the stand-in host: one request per service" font ",14"

set style fill solid 0.85 border -1
set grid ytics lc rgb "#dddddd"
set xtics rotate by -60 nomirror
set xlabel "service"
set lmargin 12
set rmargin 12
set offsets 0.5, 0.5, 0, 0

set title "Instructions per request (callgrind, exact): the module's own = request - floor, the floor being the same host calls replayed without the module"
set key top left horizontal
set ylabel "module's own instructions"
set yrange [0:top]
set y2label "host's instructions (floor)"
set y2range [0:*]
set y2tics
set ytics nomirror
set boxwidth 0.6
plot services using 0:2:xtic(1) with boxes lc rgb "#e6550d" title "module's own (left axis)", \
     ''       using 0:4:(0.35) with xerrorbars pt -1 lw 2 lc rgb "black" title "its budget", \
     ''       using 0:2:(sprintf("%.0f", $2)) with labels offset 0,0.7 font ",8" notitle, \
     ''       using 0:3 axes x1y2 with linespoints pt 7 ps 0.8 lc rgb "#3182bd" title "host: setup and host calls (right axis)"
unset y2label
unset y2tics
set ytics mirror

set title "Time per request, ns: median of the rounds (request, floor and loop back to back in each); bars: the middle half of the rounds"
set ylabel "ns"
set key top left horizontal maxcols 3 maxrows 1
set yrange [0:*]
set style data histograms
set style histogram errorbars gap 1 lw 1
set boxwidth 0.85
plot services using 5:6:7:xtic(1) title "request" lc rgb "#e6550d", \
     ''       using 8:9:10 title "floor: the same host calls without the module" lc rgb "#9ecae1", \
     ''       using 11:11:11 title "module's own, round by round" lc rgb "#a63603"

set title "Requests per second over all services, each thread with its own record"
set style data linespoints
set xlabel "threads"
set xtics norotate 1,1,8 nomirror
set ylabel "speed-up over one thread"
set xrange [0.5:8.5]
set yrange [0:9]
set offsets 0, 0, 0, 0
set key top left
plot x with lines dt 2 lc rgb "#888888" title "ideal", \
     threads using 1:5:($3/one):($4/one) with yerrorlines lw 2 pt 7 ps 1.5 lc rgb "#e6550d" title "speed-up (bars: the middle half of the repetitions)", \
     ''      using 1:5:(sprintf("%.2f×, %.2f M/s", $5, $2/1e6)) with labels left offset 1,-1 notitle, \
     ''      using 1:6 lw 1 pt 4 ps 1.2 lc rgb "#756bb1" title "reference: the replay loops alone, same threads, same time"
unset multiplot
