SELECT * FROM t WHERE a = :p1;
UPDATE t SET a=?plant_id WHERE b=:P2;
SELECT :a, :A, :b, :a;
SELECT ':p1', 'it''s :x', ":q" FROM t;
SELECT [a:b], x -- :c
, /* :d */ :e;
SELECT x::integer, :v::text;
SELECT $$ :in $$, $t$ :in $t$ || :out;
SELECT ? , :1, ?, :_x9;
INSERT INTO "Plant 1" VALUES (:b, ?a, :B);
