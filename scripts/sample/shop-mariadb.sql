-- The sample shop for MariaDB, loaded by scripts/sample-servers into the
-- empty database "shop". Every row is generated here from its number (the
-- server's seq_1_to_N tables), so that two loads hold the same rows.
SET time_zone = '+00:00';

CREATE TABLE customers (
  id int NOT NULL AUTO_INCREMENT PRIMARY KEY,
  email varchar(190) NOT NULL UNIQUE,
  full_name varchar(100) NOT NULL,
  country char(2) NOT NULL,
  city varchar(60),
  birthday date,
  signed_up_at datetime NOT NULL,
  preferences json,
  KEY customers_country_city_idx (country, city)
);

CREATE TABLE products (
  id int NOT NULL AUTO_INCREMENT PRIMARY KEY,
  sku varchar(20) NOT NULL UNIQUE,
  name varchar(100) NOT NULL,
  category varchar(40) NOT NULL,
  price decimal(10, 2) NOT NULL CHECK (price >= 0),
  stock int NOT NULL DEFAULT 0,
  attributes json,
  discontinued boolean NOT NULL DEFAULT false,
  added_on date NOT NULL,
  KEY products_category_idx (category)
);

CREATE TABLE orders (
  id int NOT NULL AUTO_INCREMENT PRIMARY KEY,
  customer_id int NOT NULL,
  status enum('pending', 'paid', 'shipped', 'delivered', 'cancelled') NOT NULL DEFAULT 'pending',
  ordered_at datetime NOT NULL,
  shipped_at datetime,
  note varchar(200),
  total decimal(12, 2) NOT NULL DEFAULT 0,
  KEY orders_customer_idx (customer_id),
  KEY orders_ordered_at_idx (ordered_at),
  CONSTRAINT orders_customer_fk FOREIGN KEY (customer_id) REFERENCES customers (id)
);

CREATE TABLE order_items (
  order_id int NOT NULL,
  line_no smallint NOT NULL,
  product_id int NOT NULL,
  quantity int NOT NULL CHECK (quantity > 0),
  unit_price decimal(10, 2) NOT NULL,
  PRIMARY KEY (order_id, line_no),
  KEY order_items_product_idx (product_id),
  CONSTRAINT order_items_order_fk FOREIGN KEY (order_id) REFERENCES orders (id) ON DELETE CASCADE,
  CONSTRAINT order_items_product_fk FOREIGN KEY (product_id) REFERENCES products (id)
);

-- The large table: 100,000 rows, to page through, sort and count.
CREATE TABLE page_views (
  id bigint NOT NULL AUTO_INCREMENT PRIMARY KEY,
  customer_id int,
  path varchar(200) NOT NULL,
  viewed_at datetime NOT NULL,
  duration_ms int,
  KEY page_views_viewed_at_idx (viewed_at),
  CONSTRAINT page_views_customer_fk FOREIGN KEY (customer_id) REFERENCES customers (id)
);

-- A table without a primary or unique key.
CREATE TABLE audit_log (
  logged_at datetime NOT NULL,
  actor varchar(40) NOT NULL,
  action varchar(40) NOT NULL,
  details json
);

INSERT INTO customers (id, email, full_name, country, city, birthday, signed_up_at, preferences)
SELECT seq,
       CONCAT('customer', seq, '@example.com'),
       CONCAT(ELT(1 + seq % 20, 'Ada', 'Ben', 'Chloé', 'Dmitri', 'Eva', 'Farid', 'Grace', 'Hiro',
                  'Inès', 'Jonas', 'Kofi', 'Lena', 'Mateo', 'Nora', 'Omar', 'Priya', 'Quinn',
                  'Rosa', 'Sven', 'Yuki'),
              ' ',
              ELT(1 + (seq * 7) % 20, 'Adams', 'Berg', 'Costa', 'Dubois', 'Eriksen', 'Fischer',
                  'García', 'Hansen', 'Ito', 'Jensen', 'Kowalski', 'Lopez', 'Müller', 'Novak',
                  'Okafor', 'Petrov', 'Rossi', 'Schmidt', 'Tanaka', 'Weber')),
       ELT(1 + seq % 8, 'DE', 'FR', 'GB', 'US', 'JP', 'BR', 'IN', 'NL'),
       IF(seq % 9 = 0, NULL,
          ELT(1 + seq % 8, 'Berlin', 'Paris', 'London', 'Boston', 'Osaka', 'Recife', 'Pune', 'Utrecht')),
       IF(seq % 5 = 0, NULL, DATE '1960-01-01' + INTERVAL (seq * 37) % 16000 DAY),
       TIMESTAMP '2023-01-01 08:00:00' + INTERVAL seq * (17 * 60 + 13) MINUTE,
       IF(seq % 4 = 0, NULL,
          JSON_OBJECT('newsletter', seq % 3 = 0 IS TRUE,
                      'language', ELT(1 + seq % 4, 'en', 'de', 'fr', 'ja'),
                      'tags', IF(seq % 2 = 1 AND seq % 3 < 2,
                                 JSON_ARRAY(ELT(1 + seq % 3, 'vip', 'wholesale', 'new'),
                                            ELT(2 + seq % 3, 'vip', 'wholesale', 'new')),
                                 JSON_ARRAY(ELT(1 + seq % 3, 'vip', 'wholesale', 'new')))))
FROM seq_1_to_1000;

INSERT INTO products (id, sku, name, category, price, stock, attributes, discontinued, added_on)
SELECT seq,
       CONCAT('SKU-', LPAD(seq, 5, '0')),
       CONCAT(ELT(1 + seq % 8, 'Classic', 'Compact', 'Deluxe', 'Eco', 'Pro', 'Travel', 'Mini', 'Ultra'),
              ' ',
              ELT(1 + (seq DIV 8) % 10, 'Kettle', 'Backpack', 'Desk Lamp', 'Notebook', 'Headphones',
                  'Water Bottle', 'Chair', 'Keyboard', 'Teapot', 'Umbrella')),
       ELT(1 + seq % 5, 'Kitchen', 'Outdoor', 'Office', 'Audio', 'Home'),
       ROUND(4.99 + (seq * 13) % 250 + (seq % 100) / 100, 2),
       (seq * 31) % 500,
       IF(seq % 6 = 0, NULL,
          JSON_OBJECT('color', ELT(1 + seq % 5, 'black', 'white', 'red', 'green', 'blue'),
                      'weight_g', 100 + (seq * 17) % 2000,
                      'dimensions', JSON_OBJECT('w', 10 + seq % 30, 'h', 5 + seq % 20))),
       seq % 23 = 0,
       DATE '2022-06-01' + INTERVAL (seq * 5) % 900 DAY
FROM seq_1_to_200;

INSERT INTO orders (id, customer_id, status, ordered_at, shipped_at, note)
SELECT seq,
       1 + (seq * 37) % 1000,
       ELT(1 + seq % 7, 'pending', 'paid', 'shipped', 'delivered', 'delivered', 'delivered', 'cancelled'),
       TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq * 6187 SECOND,
       IF(seq % 7 IN (2, 3, 4, 5),
          TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq * 6187 SECOND + INTERVAL 1 + seq % 4 DAY,
          NULL),
       CASE WHEN seq % 11 = 0 THEN 'Leave at the door' WHEN seq % 17 = 0 THEN 'Gift wrap, please' END
FROM seq_1_to_5000;

INSERT INTO order_items (order_id, line_no, product_id, quantity, unit_price)
SELECT o.id, l.seq, p.id, 1 + (o.id + l.seq) % 4, p.price
FROM orders o
JOIN seq_1_to_4 l ON l.seq <= 1 + o.id % 4
JOIN products p ON p.id = 1 + (o.id * 7 + l.seq * 29) % 200;

UPDATE orders o
JOIN (SELECT order_id, SUM(quantity * unit_price) AS total FROM order_items GROUP BY order_id) s
  ON s.order_id = o.id
SET o.total = s.total;

INSERT INTO page_views (id, customer_id, path, viewed_at, duration_ms)
SELECT seq,
       IF(seq % 3 = 0, NULL, 1 + (seq * 13) % 1000),
       ELT(1 + (seq * 7) % 8, '/', '/products', CONCAT('/products/', 1 + seq % 200), '/cart',
           '/checkout', '/account', '/search?q=lamp', '/help'),
       TIMESTAMP '2024-06-01 00:00:00' + INTERVAL seq * 191 SECOND,
       IF(seq % 10 = 0, NULL, 200 + (seq * 97) % 60000)
FROM seq_1_to_100000;

INSERT INTO audit_log (logged_at, actor, action, details)
SELECT TIMESTAMP '2024-03-01 09:00:00' + INTERVAL seq * 321 MINUTE,
       ELT(1 + seq % 3, 'admin', 'system', 'support'),
       ELT(1 + seq % 4, 'price change', 'stock count', 'refund', 'login'),
       IF(seq % 4 = 3, NULL, JSON_OBJECT('product_id', 1 + (seq * 11) % 200, 'by', seq % 50))
FROM seq_1_to_300;
-- Two rows alike in every column: only a table without a key can hold them.
INSERT INTO audit_log (logged_at, actor, action, details)
VALUES ('2024-05-05 12:00:00', 'system', 'login', NULL),
       ('2024-05-05 12:00:00', 'system', 'login', NULL);

CREATE VIEW customer_totals AS
SELECT c.id AS customer_id,
       c.full_name,
       c.country,
       COUNT(o.id) AS orders,
       COALESCE(SUM(IF(o.status <> 'cancelled', o.total, 0)), 0) AS spent,
       MAX(o.ordered_at) AS last_order_at
FROM customers c
LEFT JOIN orders o ON o.customer_id = c.id
GROUP BY c.id, c.full_name, c.country;

ANALYZE TABLE customers, products, orders, order_items, page_views, audit_log;
