# The chart of throughput against file size, from the data bench/report.py
# writes: one block per tool, its name first, then "bytes MB/s label" lines.
#   gnuplot -e "data='...'; output='...'; heading='...'; xmin=...; xmax=..." throughput.gp
set terminal pngcairo size 900,540 font ",10"
set output output
set title heading
set logscale x 2
set xrange [xmin:xmax]
set xlabel 'file size (bytes)'
set ylabel 'MB/s (median wall time)'
set key left top
set grid
plot for [i = 0:*] data index i using 1:2:xticlabels(3) with linespoints linewidth 2 title columnheader(1)
