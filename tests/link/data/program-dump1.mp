Project:      prog
Build Number: 42
Date:         Tue Nov 14 22:13:20 2023
Compiler:     VRC430
Version:      7.12B


Area                               Addr   Size   Decimal Bytes (Attributes)
--------------------------------   ----   ----   ------- ----- ------------
                            text   4000   1244 =   4676. bytes (rel,con,rom)

       Addr  Global Symbol
      -----  --------------------------------
       4000  $cb$main
       4000  $sb$main
       4000  main
       4FFE  $ce$main
       5000  calc_init
       5010  calc_sum
       5234  strlen
       5244  __text_end

Area                               Addr   Size   Decimal Bytes (Attributes)
--------------------------------   ----   ----   ------- ----- ------------
                           idata   5244   0006 =      6. bytes (rel,con,rom)

       Addr  Global Symbol
      -----  --------------------------------
       524A  __idata_end

Area                               Addr   Size   Decimal Bytes (Attributes)
--------------------------------   ----   ----   ------- ----- ------------
                            data   0200   0006 =      6. bytes (rel,con,ram)

       Addr  Global Symbol
      -----  --------------------------------
       0204  counter
       0206  __data_end

Area                               Addr   Size   Decimal Bytes (Attributes)
--------------------------------   ----   ----   ------- ----- ------------
                             bss   0206   0010 =     16. bytes (rel,con,ram)

       Addr  Global Symbol
      -----  --------------------------------
       0216  __bss_end

Area                               Start  End    Decimal Bytes (Attributes)
--------------------------------   ----   ----   ------- ----- ------------
                         vectors   FFFE   0002 =      2. bytes (abs,ovr,rom)

       Addr  Global Symbol
      -----  --------------------------------
       FFFE  __reset_vector

Area                               Addr   Size   Decimal Bytes (Attributes)
--------------------------------   ----   ----   ------- ----- ------------
                            info   1000   0004 =      4. bytes (rel,con,rom)

       Addr  Global Symbol
      -----  --------------------------------
       1002  calibration
       1004  __info_end

Files Linked      [ module(s) ]

main.o	[ main ]
calc.o	[ calc ]
drivers.o	[ uart_driver_for_the_first_port, uart_driver_for_the_second_port, a_timer_module_with_a_long_name ]
[ the_last_one ]
empty.o	
<library>	[ strlen ]

User Global Definitions

STACK = 0xa00
zero = 0x0

Area Definitions

-btext:0x4000.0xffdf
-bdata:0x200.0x9ff
-binfo:0x1000.0x10ff
-roh:info:0x1000.0x10ff
-roh:0xff00.0xff0f
-rwh:0.0x1ff

