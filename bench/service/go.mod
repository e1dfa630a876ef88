module lantu/bench/service

go 1.26.0
